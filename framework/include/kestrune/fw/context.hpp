// The application context: everything the host layer needs to know about a
// program, built from constants at start-up.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "kestrune/fw/assets.hpp"

namespace kestrune::fw {

struct LogicalPosition {
  double x = 0;
  double y = 0;
};

struct PhysicalPosition {
  int x = 0;
  int y = 0;
};

struct WindowConfig {
  std::string label;
  std::string page;  // key without the leading slash: "reader.html"
  std::string title;
  double width = 800;
  double height = 600;
  std::optional<double> min_width;
  std::optional<double> min_height;
  bool decorations = true;
  bool visible = true;
  bool center = false;
  std::optional<LogicalPosition> position;
  // The scale the position was reckoned in, where it was taken from a window
  // on one monitor: the frame's corner then lies at the position times this
  // scale in physical pixels, whatever the scale of the monitor there. None:
  // the position is in the scale of the monitor it falls on.
  std::optional<double> position_scale;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool focused = true;
  bool file_drop = true;  // the web view takes dropped files
  // Developer tools, the web view's own context menu and the browser's keys
  // (reload, find, print, ...) off, from before the first page: settings
  // changed once a page has begun to load hold only from the next one.
  bool locked_down = false;
  // Where the web view keeps its storage; empty: the backend's folder for the
  // application identifier.
  std::string data_folder;
};

// Framework operations a window's page may ask for, granted by label pattern.
// A pattern is a label, or a prefix followed by one `*` ("copy-*").
struct Capability {
  std::vector<std::string> windows;
  std::vector<std::string> operations;
};

// A picture for windows that set no icon of their own: RGBA pixels, row by
// row from the top, width x height x 4 bytes, constant data of the program.
struct WindowIcon {
  int width = 0;
  int height = 0;
  const unsigned char* rgba = nullptr;
};

bool label_matches(std::string_view pattern, std::string_view label);

struct PermissionCatalogue;

struct AppContext {
  std::string identifier;    // "app.kestrune.reader"
  std::string product_name;  // "Kestrune Reader"
  std::string version;       // "1.0.1"
  std::string package_name;
  std::string description;
  std::vector<WindowConfig> windows;  // created when the loop is ready
  std::string content_security_policy;
  std::vector<Capability> capabilities;
  const AssetTable* assets = nullptr;
  const WindowIcon* window_icon = nullptr;  // none: the backend's own
  // The permissions the capabilities were written in; it grants nothing.
  const PermissionCatalogue* permissions = nullptr;

  bool allows(std::string_view label, std::string_view operation) const;
};

// Builds a program's configuration with `make` on a thread of its own with a
// stack of `stack_bytes`, and waits for that thread: the configuration is
// one long generated routine with a deep stack. None when the thread cannot
// be started (why in `thread_error`, the system's words) or when `make`
// ends abnormally (`thread_error` left empty).
std::optional<AppContext> build_context_on_thread(std::size_t stack_bytes, const std::function<AppContext()>& make,
                                                  std::string* thread_error);

}  // namespace kestrune::fw
