// The Windows window system: Win32 windows hosting the system web view
// (WebView2). Nothing of Win32 or of the web view shows through this header;
// a program asks for the window system here and hands it to the AppBuilder.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "kestrune/fw/backend.hpp"

namespace kestrune::fw {

// Pages are served from the asset table under the app's own scheme where
// the runtime can register one ("/setup.html" is kestrune://app/setup.html),
// and otherwise under a fixed local host of the web view's own, which the
// web view counts as a secure context too.
inline constexpr std::string_view kWin32PageScheme = "kestrune";
inline constexpr std::string_view kWin32PageOrigin = "kestrune://app";
inline constexpr std::string_view kWin32FallbackPageOrigin = "http://kestrune.localhost";

// Makes the window system on the calling thread, which becomes the UI
// thread: it joins a single-threaded COM apartment there. None, with the
// reason in `error`, when it cannot. Whether the web view's runtime is
// installed is found out when the first window is made: create_window then
// says why it has no web view.
std::unique_ptr<WindowSystem> make_win32_window_system(std::string* error = nullptr);

// Where a program's web view keeps its storage when a window names no folder
// of its own: <local application data>\<identifier>\webview. Never beside the
// program, which may lie under Program Files.
std::string default_webview_folder(std::string_view identifier);

}  // namespace kestrune::fw
