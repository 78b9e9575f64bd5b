// Names of the host layer's own operations, as a page calls them over the
// command bridge ("fw:" + name) and as a capability grants them.
#pragma once

#include <string_view>
#include <vector>

namespace kestrune::fw::op {

inline constexpr std::string_view kPrefix = "fw:";

// Window: questions.
inline constexpr std::string_view kWindowIsMaximized = "window|is_maximized";
inline constexpr std::string_view kWindowIsMinimized = "window|is_minimized";
inline constexpr std::string_view kWindowIsFocused = "window|is_focused";
inline constexpr std::string_view kWindowIsVisible = "window|is_visible";
inline constexpr std::string_view kWindowScaleFactor = "window|scale_factor";
inline constexpr std::string_view kWindowOuterPosition = "window|outer_position";
inline constexpr std::string_view kWindowInnerSize = "window|inner_size";
inline constexpr std::string_view kWindowTitle = "window|title";
// The maximise toggle of a double click on a drag region.
inline constexpr std::string_view kWindowInternalToggleMaximize = "window|internal_toggle_maximize";
// Window: changes, each granted on its own.
inline constexpr std::string_view kWindowMinimize = "window|minimize";
inline constexpr std::string_view kWindowToggleMaximize = "window|toggle_maximize";
inline constexpr std::string_view kWindowClose = "window|close";
inline constexpr std::string_view kWindowShow = "window|show";
inline constexpr std::string_view kWindowStartDragging = "window|start_dragging";
inline constexpr std::string_view kWindowSetProgress = "window|set_progress";
// Events.
inline constexpr std::string_view kEventListen = "event|listen";
inline constexpr std::string_view kEventUnlisten = "event|unlisten";
inline constexpr std::string_view kEventEmit = "event|emit";
// The application.
inline constexpr std::string_view kAppName = "app|name";
inline constexpr std::string_view kAppVersion = "app|version";
inline constexpr std::string_view kAppIdentifier = "app|identifier";
// Dialogs.
inline constexpr std::string_view kDialogOpen = "dialog|open";

// The core default set: questions, the drag-region toggle, events and the
// application's facts. Changes and dialogs are granted one by one.
const std::vector<std::string_view>& core_default_set();

}  // namespace kestrune::fw::op
