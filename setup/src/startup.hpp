// The start-up of the setup and of the remover: from the command line and
// the payload, one of the windowless paths (each ends the process with its
// exit code) or a mode; then, with the web-view runtime on the machine, the
// windowed application with its one window, or without it the mode's
// windowless path.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "kestrune/fw/app.hpp"
#include "local.hpp"
#include "payload.hpp"
#include "setup_state.hpp"
#include "startup_rules.hpp"

namespace kestrune::setup {

inline constexpr int kFailedStart = 101;
// The configuration is built by one long routine with a deep stack.
inline constexpr std::size_t kConfigurationStack = 8u * 1024u * 1024u;

// Starts the remover's self-delete once the process has gone.
using SelfDelete = std::function<void(const std::filesystem::path& program)>;

// The web view's data folder of a windowed run, with what keeps it: the
// folder goes once the last holder lets go.
struct WebViewFolder {
  std::string path;
  std::shared_ptr<void> keep;
};

// What start-up asks of the machine and of the engines. The program gives
// the real ones (Windows, the install and removal engines, the web-view
// host); tests may give their own.
struct StartupServices {
  std::function<PayloadOutcome()> read_payload;
  std::function<std::optional<LoadedLocal>()> load_local;
  std::function<std::int32_t(const std::vector<std::string>& args)> forward_to_uninstaller;
  std::function<std::int32_t()> quiet_remove;
  std::function<std::int32_t()> silent_remove;
  std::function<std::int32_t(const Payload&)> run_fallback_installers;
  RegistryRead reg_read_value;
  SelfDelete schedule_self_delete;
  std::function<fw::AppContext()> configuration;
  fw::CommandHandler invoke_handler;
  fw::AppBuilder::WindowSystemFactory make_window_system;
  // Whether the runtime the registry names can be started here: none when
  // it can, else why not. Not given: it is taken to work.
  std::function<std::optional<std::string>()> webview_runtime_fault;
  // Shows a failed start's sentence where the user sees it, after the error
  // stream has it (the system's message box, where nobody reads the
  // stream). Not given, or on a quiet run (--quiet, /S): the stream alone.
  std::function<void(const std::string& sentence)> show_failed_start;
  // The web view's data folder for this run, made afresh where only
  // administrators can write (the setup runs elevated: no path of its may
  // come from what a user can change, such as the environment), and taken
  // away after; or why it cannot be made, which fails the start. Not
  // given: the web view keeps its own default.
  std::function<std::variant<WebViewFolder, std::string>()> make_webview_folder;
};

// The windowed application before it is built: the single-instance service
// first, the dialogs, the managed `Setup`, the commands, the two hooks and
// the setup hook that makes the window titled `title`, its web view's data
// in `data_folder`.
fw::AppBuilder setup_builder(Mode mode, std::string title, std::string data_folder, fw::CommandHandler handler,
                             SelfDelete schedule_self_delete);

// A close request while an install or a removal works is refused, and
// nothing is shown.
void on_close_requested(fw::App& app, const std::string& label, fw::WindowEvent& event);

// The window-event hook: the close request above; and while an install or a
// removal works, a web view that is lost keeps the program running to the
// end of the work, and one brought back (or lost) marks the run's page as
// replaced, so that its end is told to the page that came back.
void on_window_event(fw::App& app, const std::string& label, fw::WindowEvent& event);

// The run-event handler: on the exit event, the path a successful removal
// left behind is taken out and its deletion started, unless its lock was
// poisoned.
void on_run_event(fw::App& app, fw::RunEvent event, const SelfDelete& schedule_self_delete);

// The whole start: `args` as the process got them, program name first
// (never looked at). Answers the process's exit code.
int setup_main(const std::vector<std::string>& args, const std::string& working_folder,
               const StartupServices& services);

}  // namespace kestrune::setup
