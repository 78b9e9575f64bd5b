#include "startup.hpp"

#include <iostream>
#include <memory>
#include <mutex>
#include <utility>

#include "setup_window.hpp"

namespace kestrune::setup {

namespace {

int failed_start(const StartupServices& services, const std::vector<std::string>& args, const std::string& why) {
  const std::string sentence = "Kestrune Setup failed to start: " + why;
  std::cerr << sentence << std::endl;
  if (services.show_failed_start && !quiet_run(args)) services.show_failed_start(sentence);
  return kFailedStart;
}

// The mode from the command line, or the exit code of a windowless removal
// that the command line asks for. Those end the run at once: no runtime
// test, no window.
std::variant<Mode, int> choose_mode(const std::vector<std::string>& args, const StartupServices& services) {
  switch (start_path(args)) {
    case StartPath::payload:
      return mode_from_payload(services.read_payload());
    case StartPath::forward:
      return services.forward_to_uninstaller(args);
    case StartPath::quiet:
      return services.quiet_remove();
    case StartPath::record:
      break;
  }
  // The reason a record cannot be read is not told: without one the app's
  // own uninstaller, with its own window, does the removal.
  auto loaded = services.load_local();
  if (!loaded) return services.silent_remove();
  return Mode{Mode::Remove{std::move(loaded->folder), std::make_shared<const Local>(std::move(loaded->local))}};
}

// Without the web-view runtime: the mode's path without a window.
int windowless(const Mode& mode, const StartupServices& services) {
  if (const auto* install = mode.install()) return services.run_fallback_installers(*install->payload);
  if (mode.remove()) return services.silent_remove();
  return kNothingToDo;
}

// Builds the configuration on a thread with an 8 MiB stack and waits for it:
// an exit code when that fails.
std::variant<fw::AppContext, int> configure(const StartupServices& services, const std::vector<std::string>& args) {
  std::string thread_error;
  auto context = fw::build_context_on_thread(kConfigurationStack, services.configuration, &thread_error);
  if (context) return std::move(*context);
  if (!thread_error.empty()) {
    return failed_start(services, args, "unable to create thread with 8MiB stack: " + thread_error);
  }
  std::cerr << "the generated application context failed during its creation" << std::endl;
  return kFailedStart;
}

}  // namespace

fw::AppBuilder setup_builder(Mode mode, std::string title, std::string data_folder, fw::CommandHandler handler,
                             SelfDelete schedule_self_delete) {
  fw::AppBuilder builder;
  builder.single_instance(on_setup_second_instance)
      .dialogs()
      .manage(std::make_shared<Setup>(std::move(mode)))
      .invoke_handler(std::move(handler))
      .on_window_event(on_window_event)
      .setup([title = std::move(title), data_folder = std::move(data_folder)](fw::App& app) {
        return setup_window(title, data_folder, app);
      })
      .on_run_event([schedule = std::move(schedule_self_delete)](fw::App& app, fw::RunEvent event) {
        on_run_event(app, event, schedule);
      });
  return builder;
}

void on_close_requested(fw::App& app, const std::string&, fw::WindowEvent& event) {
  if (event.kind != fw::WindowEventKind::CloseRequested) return;
  if (app.state<Setup>().busy.load()) event.prevent_close = true;
}

void on_window_event(fw::App& app, const std::string& label, fw::WindowEvent& event) {
  Setup& setup = app.state<Setup>();
  switch (event.kind) {
    case fw::WindowEventKind::CloseRequested: return on_close_requested(app, label, event);
    case fw::WindowEventKind::WebViewLost: {
      std::unique_lock lock(setup.run_mutex);
      // Before any work, a window that lost its page ends the run as a
      // failed start. An install or a removal is carried out to its end:
      // the view is brought back again, or the run ends the program with
      // its own outcome (end_run). Once a run has ended, its outcome is the
      // program's: the work was carried out (or failed), whatever the page
      // does afterwards.
      if (!setup.busy.load()) {
        if (!setup.run.end_after) return;
        event.keep_running = true;
        const PagelessEnd end = *setup.run.end_after;
        lock.unlock();
        std::cerr << end.sentence << " The window " << label << " lost its web view: " << event.why << std::endl;
        app.exit(end.code);
        return;
      }
      event.keep_running = true;
      setup.run.asker_replaced = true;
      setup.run.page_gone = true;
      std::cerr << "Kestrune Setup goes on with its work: the window " << label << " lost its web view: " << event.why
                << std::endl;
      return;
    }
    case fw::WindowEventKind::WebViewRestarted: {
      // A new page: the one that asked for a run under way is gone.
      std::lock_guard lock(setup.run_mutex);
      setup.run.page_gone = false;
      if (setup.busy.load()) setup.run.asker_replaced = true;
      return;
    }
    default: return;
  }
}

void on_run_event(fw::App& app, fw::RunEvent event, const SelfDelete& schedule_self_delete) {
  if (event != fw::RunEvent::Exit) return;
  std::optional<std::filesystem::path> program;
  {
    auto pending = app.state<Setup>().pending_self_delete.lock();
    if (!pending) return;  // poisoned: the remover stays on disk
    program = std::exchange(**pending, std::nullopt);
  }
  // Outside the lock: nothing else is ever held together with it.
  if (program && schedule_self_delete) schedule_self_delete(*program);
}

int setup_main(const std::vector<std::string>& args, const std::string& working_folder,
               const StartupServices& services) {
  const std::vector<std::string> given(args.empty() ? args.begin() : args.begin() + 1, args.end());
  auto chosen = choose_mode(given, services);
  if (const int* code = std::get_if<int>(&chosen)) return *code;
  Mode mode = std::move(std::get<Mode>(chosen));

  if (!webview2_present(services.reg_read_value)) return windowless(mode, services);
  // The registry names a runtime that cannot be started (its library is
  // missing or not the runtime's): a window would never come, so the run
  // says so and does what it would do without the runtime.
  if (services.webview_runtime_fault) {
    if (auto fault = services.webview_runtime_fault()) {
      std::cerr << "Kestrune Setup goes on without its window: " << *fault << std::endl;
      return windowless(mode, services);
    }
  }

  // The web view's folder lives until the application has gone (it is
  // declared before it), and goes with the run.
  WebViewFolder data_folder;
  if (services.make_webview_folder) {
    auto made = services.make_webview_folder();
    if (const auto* why = std::get_if<std::string>(&made)) return failed_start(services, given, *why);
    data_folder = std::move(std::get<WebViewFolder>(made));
  }

  std::string title = window_title(mode);
  fw::AppBuilder builder = setup_builder(std::move(mode), std::move(title), data_folder.path, services.invoke_handler,
                                         services.schedule_self_delete);

  auto context = configure(services, given);
  if (const int* failed = std::get_if<int>(&context)) return *failed;

  std::string error;
  auto app = builder.build(std::move(std::get<fw::AppContext>(context)), services.make_window_system, args,
                           working_folder, &error);
  // (A later start handed over to the running setup has ended inside the
  // build, with 0.)
  if (!app) return failed_start(services, given, error.empty() ? std::string("no window system could be made") : error);
  const int code = app->run();
  if (app->start_error()) return failed_start(services, given, *app->start_error());
  return code;
}

}  // namespace kestrune::setup
