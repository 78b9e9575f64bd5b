// The Linux window system: GTK 3 windows hosting WebKitGTK 4.1 web views.
// Nothing of GTK or WebKit shows through this header; a program asks for the
// window system here and hands it to the AppBuilder.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "kestrune/fw/backend.hpp"

namespace kestrune::fw {

// Pages are served from the asset table under this origin: the key
// "/reader.html" is the address "kestrune://app/reader.html".
inline constexpr std::string_view kPageScheme = "kestrune";
inline constexpr std::string_view kPageOrigin = "kestrune://app";

// Opens the display and makes the window system. GTK takes its own options
// out of `argc`/`argv`. None, with the reason in `error`, when there is no
// display to open.
std::unique_ptr<WindowSystem> make_gtk_window_system(int& argc, char**& argv, std::string* error = nullptr);

// Where a program's web view keeps its storage when a window names no folder
// of its own: $XDG_DATA_HOME/<identifier>/webview, else
// ~/.local/share/<identifier>/webview. Keyed by the identifier so that two
// programs never share a page's stored preferences.
std::string default_webview_folder(std::string_view identifier);

}  // namespace kestrune::fw
