#include "config.hpp"

#include <string>

#include "kestrune/fw/operations.hpp"

namespace kestrune {

namespace {

// Every reader window, `main` and each `copy-{n}`, may ask for the core
// default set and for just the five changes its page performs: the open
// dialog, and closing, minimising, maximising and dragging its own window.
// Showing the window and the taskbar progress stay with the native side.
fw::Capability reader_windows() {
  fw::Capability cap;
  cap.windows = {"main", "copy-*"};
  for (auto name : fw::op::core_default_set()) cap.operations.emplace_back(name);
  for (auto name : {fw::op::kDialogOpen, fw::op::kWindowClose, fw::op::kWindowMinimize,
                    fw::op::kWindowToggleMaximize, fw::op::kWindowStartDragging}) {
    cap.operations.emplace_back(name);
  }
  return cap;
}

}  // namespace

fw::WindowConfig reader_window_config(const std::string& label) {
  fw::WindowConfig w;
  w.label = label;
  w.page = "reader.html";
  w.title = "Kestrune Reader";
  w.width = 1100;
  w.height = 800;
  w.min_width = 640;
  w.min_height = 480;
  w.decorations = false;
  w.file_drop = false;
  w.locked_down = true;
  return w;
}

fw::AppContext build_reader_context(const fw::AssetTable& assets) {
  fw::AppContext context;
  context.identifier = "app.kestrune.reader";
  context.product_name = "Kestrune Reader";
  context.version = "1.0.1";
  context.package_name = "kestrune-reader";
  context.description = "Kestrune Reader \u2014 read a copy and mark it";
  // The one window that exists from the start is made hidden and centred,
  // its web view locked down as every window's; start-up then shows it.
  fw::WindowConfig main = reader_window_config("main");
  main.center = true;
  main.visible = false;
  context.windows.push_back(main);
  context.content_security_policy = std::string(kReaderContentSecurityPolicy);
  context.capabilities.push_back(reader_windows());
  context.assets = &assets;
  return context;
}

}  // namespace kestrune
