/*
 * Makes the setup's window from fixed settings, reports a failure to build it or to start its show
 * thread through fail_start with false, and shows it at the latest after kShowAtTheLatest from a
 * detached thread; a later start of the program brings an existing window forward.
 */
#include "setup_window.hpp"

#include <system_error>
#include <thread>

namespace kestrune::setup {

fw::WindowConfig setup_window_config(std::string title, std::string data_folder) {
  fw::WindowConfig w;
  w.label = kSetupWindow;
  w.page = kSetupPage;
  w.title = std::move(title);
  w.width = 640;
  w.height = 500;
  w.resizable = false;
  w.maximizable = false;
  w.decorations = false;
  // Hidden at first, so a page that never draws still gets its window shown by show_after_delay.
  w.visible = false;
  w.center = true;
  w.file_drop = false;
  w.locked_down = true;
  w.data_folder = std::move(data_folder);
  return w;
}

bool setup_window(std::string title, std::string data_folder, fw::App& app) {
  if (auto error = app.build_window(setup_window_config(std::move(title), std::move(data_folder)))) {
    app.fail_start("the window main could not be made: " + *error);
    return false;
  }
  // Thread creation throws std::system_error when no thread can be started.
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
  // A later start that arrives before the window exists changes nothing.
  if (!app.has_window(kSetupWindow)) return;
  app.unminimize(kSetupWindow);
  app.focus(kSetupWindow);
}

}  // namespace kestrune::setup
