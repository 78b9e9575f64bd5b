// What the GTK window system's own tests need to reach beyond the portable
// interface: real input events on a window, a script run in its page, and a
// look at the web view's state. UI thread only; `system` must be the window
// system made by make_gtk_window_system.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kestrune/fw/backend.hpp"

namespace kestrune::fw::gtk_testing {

struct BrowserKeySeen {
  std::string key;    // the key as given to press_key: "F5", "<Control>r"
  bool acted = false; // the browser's own action was carried out
};

struct WebViewState {
  bool developer_extras = false;
  bool context_menu = false;      // the default context menu may show
  bool accelerator_keys = false;  // the browser's own keys act
  bool decorated = false;
  bool resizable = false;
  int context_menus_blocked = 0;
  std::vector<std::string> refused_navigations;  // addresses
  int refused_messages = 0;  // command messages not from the window's own page
  // Whether GTK offers drops on the web view to it, and the kinds it names.
  bool drop_site = false;
  std::vector<std::string> drop_targets;
  // Browser keys that the page left alone, in the order they came back.
  std::vector<BrowserKeySeen> browser_keys;
  std::optional<std::pair<ProgressState, std::optional<int>>> progress;
  std::string uri;
  std::string data_folder;
};

std::optional<WebViewState> state(WindowSystem& system, std::string_view label);

// Presses and releases a key on the window, as the keyboard would; `key` in
// the toolkit's accelerator form ("F5", "<Control><Shift>i").
bool press_key(WindowSystem& system, std::string_view label, std::string_view key);

// Presses and releases mouse button `button` at (x, y) in the web view.
bool click(WindowSystem& system, std::string_view label, int button, double x, double y);

// Runs `script` in the window's page; `done` gets the result as JSON text,
// or none when the script failed.
bool evaluate(WindowSystem& system, std::string_view label, std::string_view script,
              std::function<void(std::optional<std::string>)> done);

// Resizes the window as the user would (logical pixels).
bool resize(WindowSystem& system, std::string_view label, int width, int height);

// The open dialog standing at the moment, if any: its title, its filters'
// names and patterns, and whether it picks folders.
struct DialogSeen {
  std::string title;
  std::vector<std::pair<std::string, std::vector<std::string>>> filters;
  bool folders = false;
};
std::optional<DialogSeen> open_dialog_seen(WindowSystem& system);
// Answers the standing open dialog: accepted with `path`, or cancelled.
bool answer_open_dialog(WindowSystem& system, std::optional<std::string> path);

}  // namespace kestrune::fw::gtk_testing
