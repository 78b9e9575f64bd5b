// The setup's one window, `main`, made in code once the event loop runs: the
// setup page in a hidden, undecorated window of a fixed size, its web view
// locked down, shown by the page after its first draw or after three
// seconds at the latest. A later start of the program brings it forward.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "kestrune/fw/app.hpp"

namespace kestrune::setup {

inline constexpr char kSetupWindow[] = "main";
inline constexpr char kSetupPage[] = "setup.html";
// A page that fails before its first draw still leaves a window that can
// be closed.
inline constexpr std::chrono::seconds kShowAtTheLatest{3};

// The window's settings: `main` with the setup page, `title`, 640 x 500,
// centred, hidden, undecorated, neither resizable nor maximisable, no file
// drops, and the web view's data in `data_folder` (the run's own, made
// where only administrators can write; empty: the web view's default).
fw::WindowConfig setup_window_config(std::string title, std::string data_folder);

// The setup hook: makes the window (its web view locked down before its
// page, as its configuration asks), and starts the thread that shows it
// after three seconds. False,
// with the reason given to the application, when either cannot be done.
bool setup_window(std::string title, std::string data_folder, fw::App& app);

// The delayed-show thread's body.
void show_after_delay(fw::WindowHandle window);

// A later start of the setup or the remover: its arguments and folder are
// not used; the window comes forward, unminimised and focused.
void on_setup_second_instance(fw::App& app, std::vector<std::string> args, std::string working_folder);

}  // namespace kestrune::setup
