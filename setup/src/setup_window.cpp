#include "setup_window.hpp"

#include <filesystem>
#include <system_error>
#include <thread>

namespace kestrune::setup {

namespace {

// The web view's storage goes under the temporary folder: the setup runs
// elevated and once, and its page stores nothing worth keeping. When the
// system cannot say where that is, the web view keeps its own default.
std::string webview_data_folder() {
  std::error_code error;
  const auto temp = std::filesystem::temp_directory_path(error);
  if (error) return {};
  return (temp / kWebViewDataFolder).string();
}

}  // namespace

fw::WindowConfig setup_window_config(std::string title) {
  fw::WindowConfig w;
  w.label = kSetupWindow;
  w.page = kSetupPage;
  w.title = std::move(title);
  w.width = 640;
  w.height = 500;
  w.resizable = false;
  w.maximizable = false;
  w.decorations = false;
  w.visible = false;
  w.center = true;
  w.file_drop = false;
  w.locked_down = true;
  w.data_folder = webview_data_folder();
  return w;
}

bool setup_window(std::string title, fw::App& app) {
  if (auto error = app.build_window(setup_window_config(std::move(title)))) {
    app.fail_start("the window main could not be made: " + *error);
    return false;
  }
  try {
    std::thread(show_after_delay, app.window_handle(kSetupWindow)).detach();
  } catch (const std::system_error& error) {
    app.fail_start(std::string("the window main could not be shown: ") + error.what());
    return false;
  }
  return true;
}

void show_after_delay(fw::WindowHandle window) {
  std::this_thread::sleep_for(kShowAtTheLatest);
  // Showing a window the page has shown already changes nothing.
  window.show();
}

void on_setup_second_instance(fw::App& app, std::vector<std::string>, std::string) {
  if (!app.has_window(kSetupWindow)) return;
  app.unminimize(kSetupWindow);
  app.focus(kSetupWindow);
}

}  // namespace kestrune::setup
