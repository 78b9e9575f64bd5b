// The Windows window system: Win32 windows hosting the system web view
// (WebView2). Nothing of Win32 or of the web view shows through this header;
// a program asks for the window system here and hands it to the AppBuilder.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "kestrune/fw/backend.hpp"

namespace kestrune::fw {

// Pages are served from the asset table under one fixed plain-http local
// host on every runtime ("/setup.html" is http://kestrune.localhost/setup.html),
// which the web view counts as a secure context. One origin, whatever the
// runtime can do, keeps the pages' web storage where it was across runtime
// updates. Every request of the origin is answered by the program, never
// by the network: *.localhost is this machine, where another process could
// listen.
inline constexpr std::string_view kWin32PageOrigin = "http://kestrune.localhost";

// Makes the window system on the calling thread, which becomes the UI
// thread: it joins a single-threaded COM apartment there. None, with the
// reason in `error`, when it cannot. Whether the web view's runtime is
// installed is found out when the first window is made: create_window then
// says why it has no web view.
std::unique_ptr<WindowSystem> make_win32_window_system(std::string* error = nullptr);

// Finds the installed runtime and loads its library, as the first window
// would: none when it can, else the sentence that says what is missing. A
// program that can go on without a window asks this before it builds one.
std::optional<std::string> webview_runtime_fault();

// Shows a failed start's sentence (already written to the error stream) in
// a system message box titled `program`, with the error icon and no owner,
// when the process has no error stream that anyone reads: a windowed
// program started from Explorer. A start whose error stream goes somewhere
// (a console, a file, a pipe) shows nothing more.
void show_failed_start(std::string_view program, std::string_view sentence);

// Where a program's web view keeps its storage when a window names no folder
// of its own: <local application data>\<identifier>\webview. Never beside the
// program, which may lie under Program Files.
std::string default_webview_folder(std::string_view identifier);

}  // namespace kestrune::fw
