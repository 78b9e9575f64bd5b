// The host layer as a program sees it: an application builder, the running
// application's handle, one call of the command bridge, and the hooks.
//
// Threads: the UI thread runs the event loop, the hooks and every command the
// handler answers inside its call. Workers of the task runner may ask for
// window operations through the App; those are carried out on the UI thread
// in the order asked and their answers come back to the worker.
#pragma once

#include <nlohmann/json.hpp>

#include <any>
#include <atomic>
#include <functional>
#include <future>
#include <mutex>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include "kestrune/fw/backend.hpp"
#include "kestrune/fw/context.hpp"
#include "kestrune/fw/single_instance.hpp"
#include "kestrune/fw/tasks.hpp"

namespace kestrune::fw {

class App;

// One call of the command bridge. Moved into the handler, which answers it
// exactly once (from any thread); an Invoke dropped unanswered rejects itself
// so that the page's promise never hangs.
class Invoke {
 public:
  Invoke(std::string window, std::string command, nlohmann::json args,
         std::function<void(bool, std::string)> reply);
  Invoke(Invoke&&) noexcept;
  Invoke& operator=(Invoke&&) noexcept;
  Invoke(const Invoke&) = delete;
  Invoke& operator=(const Invoke&) = delete;
  ~Invoke();

  const std::string& window() const { return window_; }
  const std::string& command() const { return command_; }
  const nlohmann::json& args() const { return args_; }

  // Answers with a JSON text (a whole value, already written).
  void resolve(std::string json);
  // Rejects with a JSON text (the reader sends a bare string).
  void reject(std::string json);
  bool answered() const { return !reply_; }

  // The value under `key`; a missing key rejects the call with
  // "command {command} missing required key {key}" and answers none.
  const nlohmann::json* arg(std::string_view key);
  // A string argument; a value of another type rejects with
  // "invalid args `{key}` for command `{command}`: invalid type: {value}, expected a string".
  std::optional<std::string> string_arg(std::string_view key);
  // Rejects with "invalid args `{key}` for command `{command}`: {text}".
  void reject_invalid_arg(std::string_view key, std::string_view text);

 private:
  std::string window_;
  std::string command_;
  nlohmann::json args_;
  std::function<void(bool, std::string)> reply_;
};

// The program's command handler: true when it took the call (it then answers
// it), false for a name it does not know (the host rejects it as unknown).
using CommandHandler = std::function<bool(App&, Invoke&)>;

// WebViewRestarted: the window's web view failed and was brought back, its
// page loaded anew (what the page held is gone).
// WebViewLost: the window's web view failed again soon after the last time,
// or could not be brought back (`why` says which). The program ends as a
// failed start, unless the hook keeps it running (`keep_running`): then a
// view that failed again is brought back once more, and one that could not
// be leaves the window without its page until the program ends it.
enum class WindowEventKind { CloseRequested, Destroyed, Focused, Blurred, Resized, WebViewRestarted, WebViewLost };

struct WindowEvent {
  WindowEventKind kind;
  // For CloseRequested: set to keep the window open.
  bool prevent_close = false;
  // For WebViewLost: set to keep the program running, and why it was lost.
  bool keep_running = false;
  std::string why = {};
};

using WindowEventHook = std::function<void(App&, const std::string& label, WindowEvent&)>;
// Called once the loop has started and the configured windows are made;
// false fails the start (see `App::fail_start` for its reason).
using SetupHook = std::function<bool(App&)>;
// A later start of the program: its arguments (program path first) and its
// working folder.
using SecondStartHook =
    std::function<void(App&, std::vector<std::string> args, std::string working_folder)>;

enum class RunEvent { Ready, ExitRequested, Exit };
using RunEventHook = std::function<void(App&, RunEvent)>;

// A window as a thread of its own may keep it: its operations are carried
// out on the UI thread like the App's, and do nothing once the application
// has gone, so that holding one never keeps the program alive.
class WindowHandle {
 public:
  struct Liveness;
  WindowHandle(std::shared_ptr<Liveness> app, std::string label);
  const std::string& label() const { return label_; }
  // False when the window or the application is gone.
  bool show() const;

 private:
  std::shared_ptr<Liveness> app_;
  std::string label_;
};

class AppBuilder {
 public:
  AppBuilder();
  // A program that is already running gets this start's arguments and this
  // process ends with 0, while the application is being built. The running
  // program takes later starts from when it is ready (its configured
  // windows made, the setup hook run) until its loop is about to end.
  AppBuilder& single_instance(SecondStartHook on_second_start);
  AppBuilder& dialogs();
  template <class T>
  AppBuilder& manage(std::shared_ptr<T> state) {
    states_[std::type_index(typeid(T))] = std::static_pointer_cast<void>(std::move(state));
    return *this;
  }
  AppBuilder& on_window_event(WindowEventHook hook);
  AppBuilder& invoke_handler(CommandHandler handler);
  AppBuilder& setup(SetupHook hook);
  AppBuilder& on_run_event(RunEventHook hook);

  // Makes the window system once this start is known to be the program's
  // only one; none, with the reason, when it cannot (no display, say).
  using WindowSystemFactory = std::function<std::unique_ptr<WindowSystem>(std::string* error)>;

  // Builds the application; the error's text when it cannot be built.
  // `args` and `working_folder` are this start's own: when another instance
  // runs, they are handed to it and the process ends with 0 before any
  // window system is made.
  std::unique_ptr<App> build(AppContext context, WindowSystemFactory make_system, std::vector<std::string> args,
                             std::string working_folder, std::string* error);
  std::unique_ptr<App> build(AppContext context, std::unique_ptr<WindowSystem> system,
                             std::vector<std::string> args, std::string working_folder,
                             std::string* error);

 private:
  friend class App;
  std::optional<SecondStartHook> second_start_;
  bool dialogs_ = false;
  std::unordered_map<std::type_index, std::shared_ptr<void>> states_;
  WindowEventHook window_event_;
  CommandHandler handler_;
  SetupHook setup_;
  RunEventHook run_event_;
};

class App {
 public:
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  const AppContext& context() const { return context_; }

  template <class T>
  T& state() {
    auto it = states_.find(std::type_index(typeid(T)));
    if (it == states_.end()) std::terminate();  // asked for state never managed
    return *static_cast<T*>(it->second.get());
  }

  // Runs the event loop until the last window has closed (and nothing holds
  // the end off, see `hold_end`); the exit code:
  // 0, or 101 when a configured window could not be made or a window lost
  // its web view for good (see start_error).
  int run();
  // Why the start failed, when `run` answered 101.
  const std::optional<std::string>& start_error() const { return start_error_; }
  // Ends the loop with `code`.
  void exit(int code);
  // Why the start fails, for a setup hook that is about to answer false.
  void fail_start(std::string why) { start_error_ = std::move(why); }
  // A handle to the window `label` for a thread that may outlive the App.
  WindowHandle window_handle(const std::string& label);
  // Keeps the program from ending while the answer lives, even when its last
  // window closes meanwhile: for work that is about to make a window, such
  // as a later start's task. Once the last answer has gone and no window is
  // left, the program ends. Any thread.
  std::shared_ptr<void> hold_end();

  // --- Window operations: from any thread; carried out on the UI thread.
  std::vector<std::string> window_labels();
  bool has_window(const std::string& label);
  // The window system's error text when the window cannot be made.
  std::optional<std::string> build_window(const WindowConfig& config);
  std::optional<bool> is_focused(const std::string& label);
  std::optional<double> scale_factor(const std::string& label);
  std::optional<PhysicalPosition> outer_position(const std::string& label);
  bool show(const std::string& label);
  bool unminimize(const std::string& label);
  bool focus(const std::string& label);
  bool close(const std::string& label);
  // Runs `work` with the window's web-view settings on the UI thread.
  bool with_webview(const std::string& label, std::function<void(WebViewSettings&)> work);

  // Sends an event with a JSON payload to every window.
  void emit(const std::string& event, const std::string& payload_json);
  void emit_to(const std::string& label, const std::string& event, const std::string& payload_json);

  TaskRunner& tasks() { return *tasks_; }

  // Runs `work` on the UI thread and waits for its answer; on the UI thread
  // itself it runs at once.
  //
  // Windows live on the UI thread alone. Once the loop has ended (the last
  // window closed), work asked of it, or still waiting for it then, is
  // dropped: it never runs, on the asking thread least of all, and the ask
  // answers R{} (no window, nothing done), so that a worker finishing late
  // never holds the program's end up.
  template <class F>
  auto on_ui(F work) -> decltype(work()) {
    using R = decltype(work());
    if constexpr (std::is_void_v<R>) {
      ask_ui<R>(std::move(work), [] {});
    } else {
      return ask_ui<R>(std::move(work), [] { return R{}; });
    }
  }
  // As above; answers `when_ended` when the work is dropped.
  template <class F, class R = decltype(std::declval<F&>()())>
  R on_ui(F work, R when_ended) {
    return ask_ui<R>(std::move(work), [when_ended = std::move(when_ended)] { return when_ended; });
  }
  bool on_ui_thread() const { return std::this_thread::get_id() == ui_thread_; }

  // The window system, for the UI thread only.
  WindowSystem& system() { return *system_; }

 private:
  friend class AppBuilder;
  class Events;
  App(AppBuilder&& builder, AppContext context, std::unique_ptr<WindowSystem> system);
  void dispatch(const std::string& label, std::string command, std::string args_json,
                BackendEvents::Reply reply);
  void run_framework_operation(Invoke& call);
  // Carries out a later start on the UI thread, when the program still
  // takes them and the later start still waits.
  void take_later_start(LaterStart& start);
  // No later start is taken from here on; the UI thread, before the loop ends.
  void stop_taking_later_starts();
  // Ends the program when no window is left and nothing holds the end off;
  // the UI thread.
  void end_if_done();

  template <class R, class G>
  static void settle(std::promise<R>& answer, G& give) {
    if constexpr (std::is_void_v<R>) {
      give();
      answer.set_value();
    } else {
      answer.set_value(give());
    }
  }

  template <class R, class F, class E>
  R ask_ui(F work, E when_ended) {
    if (std::this_thread::get_id() == ui_thread_) return work();
    // Settled exactly once: by the UI thread running the work, or by the
    // loop's end dropping it.
    struct Ask {
      std::promise<R> answer;
      std::atomic<bool> settled{false};
    };
    auto ask = std::make_shared<Ask>();
    auto answer = ask->answer.get_future();
    std::uint64_t id = 0;
    {
      std::lock_guard lock(ui_mutex_);
      if (loop_over_) return when_ended();
      id = next_waiting_++;
      waiting_.emplace(id, [ask, when_ended]() mutable {
        if (!ask->settled.exchange(true)) settle(ask->answer, when_ended);
      });
    }
    system_->post([this, id, ask, work = std::make_shared<F>(std::move(work))] {
      if (!ask->settled.exchange(true)) {
        try {
          settle(ask->answer, *work);
        } catch (...) {
          ask->answer.set_exception(std::current_exception());
        }
      }
      std::lock_guard lock(ui_mutex_);
      waiting_.erase(id);
    });
    return answer.get();
  }

  AppContext context_;
  std::unique_ptr<WindowSystem> system_;
  std::unique_ptr<Events> events_;
  std::unique_ptr<TaskRunner> tasks_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> states_;
  bool dialogs_ = false;
  WindowEventHook window_event_;
  CommandHandler handler_;
  SetupHook setup_;
  RunEventHook run_event_;
  std::thread::id ui_thread_;
  std::unique_ptr<SingleInstance> single_instance_;
  class LaterStarts;
  std::shared_ptr<LaterStarts> later_starts_;
  std::optional<SecondStartHook> second_start_;
  std::optional<std::string> start_error_;
  std::shared_ptr<WindowHandle::Liveness> liveness_;
  std::atomic<int> holds_{0};
  bool ending_ = false;  // the UI thread's
  // Work asked of the UI thread by workers, until the loop has ended: how
  // to drop each one that is still waiting then.
  std::mutex ui_mutex_;
  bool loop_over_ = false;
  std::uint64_t next_waiting_ = 0;
  std::unordered_map<std::uint64_t, std::function<void()>> waiting_;
  void drop_waiting_work();
};

}  // namespace kestrune::fw
