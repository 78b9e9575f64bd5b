/*
 * Fakes a window system: each window is a record of its configuration and state, and each request
 * changes that record and appends a line to a shared log. `run_loop` makes the calling thread the
 * UI thread and runs posted work one item at a time. `invoke`, `user_close`, `resized` and
 * `web_view_failed` reach the program only through that queue, and `sync` and `update` wait for
 * it. One mutex guards the windows, log, queue and test settings, and it is released before posted
 * work or a program callback runs.
 */
#include "recording_window_system.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <unordered_map>
#include <utility>

namespace kestrune::fw::testing {

// Serves as its own web view settings, so `with_webview` hands the callback this same object and
// the settings land in the recorded state.
class RecordingWindowSystem::Window : public NativeWindow, public WebViewSettings {
 public:
  Window(RecordingWindowSystem& system, RecordedWindow state) : system_(system), state_(std::move(state)) {}

  const std::string& label() const override { return state_.config.label; }
  std::optional<bool> is_focused() override { return state_.focused; }
  std::optional<bool> is_maximized() override { return state_.maximized; }
  std::optional<bool> is_minimized() override { return state_.minimized; }
  std::optional<bool> is_visible() override { return state_.visible; }
  std::optional<double> scale_factor() override { return state_.scale; }
  std::optional<PhysicalPosition> outer_position() override { return state_.position; }
  std::optional<std::pair<double, double>> inner_size() override {
    return std::make_pair(state_.config.width, state_.config.height);
  }
  std::string title() override { return state_.config.title; }

  bool show() override { return did("show", [&] { state_.visible = true; }); }
  bool unminimize() override { return did("unminimize", [&] { state_.minimized = false; }); }
  bool focus() override {
    return did("focus", [&] {
      // Only one window is focused at a time: focusing one clears the flag on every other.
      for (auto& [label, w] : system_.windows_) w->state_.focused = false;
      state_.focused = true;
    });
  }
  bool minimize() override { return did("minimize", [&] { state_.minimized = true; }); }
  bool toggle_maximize() override {
    const bool done = did("toggle_maximize", [&] { state_.maximized = !state_.maximized; });
    // A window that changes shape is resized, as a real one is.
    system_.resized(label());
    return done;
  }
  // Answers true at once, even if the program later refuses the close; the request and the
  // window's removal run later on the UI thread.
  bool close() override {
    system_.record("close " + label());
    system_.post([&system = system_, label = label()] { system.user_close_on_ui(label); });
    return true;
  }
  bool start_dragging() override { return did("start_dragging", [] {}); }
  // Logs the state's number and the percent, or "-" without one: state 2 at 40 percent in window
  // main records "set_progress 2 40 main".
  bool set_progress(ProgressState state, std::optional<int> percent) override {
    return did("set_progress " + std::to_string(static_cast<int>(state)) + " " +
                   (percent ? std::to_string(*percent) : std::string("-")),
               [] {});
  }
  bool with_webview(const std::function<void(WebViewSettings&)>& work) override {
    system_.record("webview " + label());
    work(*this);
    return true;
  }
  void deliver_event(std::string_view event, std::string_view payload) override {
    std::lock_guard lock(system_.mutex_);
    state_.events.emplace_back(event, payload);
  }

  bool set_developer_tools(bool on) override { return set(state_.developer_tools, on); }
  bool set_default_context_menu(bool on) override { return set(state_.context_menu, on); }
  bool set_browser_accelerator_keys(bool on) override { return set(state_.accelerator_keys, on); }

  RecordedWindow snapshot() const { return state_; }
  RecordedWindow& state() { return state_; }

 private:
  // Applies the change under the lock but records outside it, since `record` takes the same
  // non-recursive mutex and would block forever if called while it is held.
  template <class F>
  bool did(const std::string& what, F change) {
    {
      std::lock_guard lock(system_.mutex_);
      change();
    }
    system_.record(what + " " + label());
    return true;
  }
  bool set(bool& field, bool on) {
    std::lock_guard lock(system_.mutex_);
    field = on;
    return true;
  }

  RecordingWindowSystem& system_;
  RecordedWindow state_;
};

RecordingWindowSystem::RecordingWindowSystem() = default;
RecordingWindowSystem::~RecordingWindowSystem() = default;

void RecordingWindowSystem::start(const AppContext&, BackendEvents& events) { events_ = &events; }

// Windows belong to the UI thread: a real window system ends the program
// when one is made or touched elsewhere (WebKit aborts), and so does this one.
void RecordingWindowSystem::require_ui_thread(std::string_view what) const {
  // Before `run_loop` has run, no UI thread is set and any thread passes.
  const auto ui = ui_thread_.load();
  if (ui == std::thread::id() || ui == std::this_thread::get_id()) return;
  std::fprintf(stderr, "RecordingWindowSystem: %.*s off the UI thread\n", static_cast<int>(what.size()), what.data());
  std::abort();
}

std::optional<std::string> RecordingWindowSystem::create_window(const WindowConfig& config) {
  require_ui_thread("create_window " + config.label);
  {
    std::lock_guard lock(mutex_);
    // The refusal is used up by this one attempt, so the next create for the label goes through.
    if (fail_create_.erase(config.label)) {
      log_.push_back("create-failed " + config.label);
      return "the window system refused the window " + config.label;
    }
    if (windows_.count(config.label)) return "a window labelled " + config.label + " exists";
    RecordedWindow state;
    state.config = config;
    state.visible = config.visible;
    if (config.locked_down) {
      state.developer_tools = false;
      state.context_menu = false;
      state.accelerator_keys = false;
    }
    // Fractional positions are rounded to the nearest pixel, 10.6 becoming 11; without a
    // configured position the window starts at 0, 0.
    if (config.position) {
      state.position = PhysicalPosition{static_cast<int>(std::lround(config.position->x)),
                                        static_cast<int>(std::lround(config.position->y))};
    } else {
      state.position = PhysicalPosition{0, 0};
    }
    windows_.emplace(config.label, std::make_unique<Window>(*this, std::move(state)));
  }
  record("create " + config.label);
  return std::nullopt;
}

NativeWindow* RecordingWindowSystem::find(std::string_view label) {
  require_ui_thread("find " + std::string(label));
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second.get();
}

std::vector<std::string> RecordingWindowSystem::labels() {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  // Labels come out in sorted order, as the map keeps them.
  for (const auto& [label, w] : windows_) out.push_back(label);
  return out;
}

int RecordingWindowSystem::run_loop() {
  // Set before `on_ready` runs, so from then on only this thread may make or look up windows.
  ui_thread_ = std::this_thread::get_id();
  events_->on_ready();
  for (;;) {
    std::function<void()> work;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return quitting_ || !queue_.empty(); });
      // Like a real loop, it runs nothing more once it is told to end; what
      // is still queued stays unrun.
      if (quitting_) return exit_code_;
      work = std::move(queue_.front());
      queue_.pop_front();
    }
    // Runs outside the lock, so the work may post, record or take the lock itself.
    work();
  }
}

void RecordingWindowSystem::quit(int exit_code) {
  {
    std::lock_guard lock(mutex_);
    quitting_ = true;
    exit_code_ = exit_code;
  }
  wake_.notify_all();
}

void RecordingWindowSystem::post(std::function<void()> work) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(work));
  }
  wake_.notify_all();
}

void RecordingWindowSystem::open_dialog(const std::string& label, const OpenDialogOptions& options,
                                        std::function<void(DialogAnswer)> done) {
  std::optional<std::vector<std::string>> answer;
  {
    std::lock_guard lock(mutex_);
    last_dialog_ = options;
    answer = std::exchange(dialog_answer_, std::nullopt);
  }
  record("dialog " + label);
  // The answer is taken once: the next dialog is cancelled unless the test answers again. `done`
  // runs on a later turn of the loop, never inside this call.
  post([done = std::move(done), answer = std::move(answer)] { done(answer); });
}

std::future<std::pair<bool, std::string>> RecordingWindowSystem::invoke(const std::string& label,
                                                                       const std::string& command,
                                                                       const std::string& args_json) {
  // Shared because the promise cannot be copied and a `std::function` must be copyable; the future
  // is fulfilled whenever the program calls the reply, which may be after this work returns.
  auto promise = std::make_shared<std::promise<std::pair<bool, std::string>>>();
  auto answer = promise->get_future();
  post([this, label, command, args_json, promise] {
    events_->on_invoke(label, command, args_json, [promise](bool ok, std::string json) {
      promise->set_value({ok, std::move(json)});
    });
  });
  return answer;
}

void RecordingWindowSystem::user_close_on_ui(const std::string& label) {
  // Closing a window that is already gone does nothing and calls nothing in the program.
  if (!find(label)) return;
  if (!events_->on_close_requested(label)) {
    record("close-refused " + label);
    return;
  }
  std::unique_ptr<Window> gone;
  {
    std::lock_guard lock(mutex_);
    // The window is looked up again after `on_close_requested`, which may itself have removed it.
    auto it = windows_.find(label);
    if (it == windows_.end()) return;
    // Moved out so the window is destroyed only when this method ends, after the lock is released
    // and after `on_destroyed` has run.
    gone = std::move(it->second);
    windows_.erase(it);
  }
  record("destroyed " + label);
  events_->on_destroyed(label);
}

void RecordingWindowSystem::user_close(const std::string& label) {
  sync([this, label] { user_close_on_ui(label); });
}

void RecordingWindowSystem::resized(const std::string& label) {
  post([this, label] {
    if (find(label)) events_->on_resized(label);
  });
}

void RecordingWindowSystem::web_view_failed(const std::string& label, std::optional<std::string> lost) {
  post([this, label, lost] {
    if (!find(label)) return;
    if (lost) {
      events_->on_web_view_lost(label, *lost);
    } else {
      events_->on_web_view_restarted(label);
    }
  });
}

void RecordingWindowSystem::sync(std::function<void()> work) {
  std::promise<void> done;
  auto finished = done.get_future();
  // Captures by reference, which holds because this call does not return until the work has set
  // `done`; it therefore needs the loop running on another thread.
  post([&] {
    work();
    done.set_value();
  });
  finished.get();
}

void RecordingWindowSystem::update(const std::string& label, std::function<void(RecordedWindow&)> change) {
  sync([&] {
    std::lock_guard lock(mutex_);
    auto it = windows_.find(label);
    // Runs the change under the lock, so the change must not call anything that takes it, such as
    // `record`.
    if (it != windows_.end()) change(it->second->state());
  });
}

std::vector<std::string> RecordingWindowSystem::log() const {
  std::lock_guard lock(mutex_);
  return log_;
}

std::optional<RecordedWindow> RecordingWindowSystem::window(const std::string& label) const {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return std::nullopt;
  // A copy, so later changes to the window do not reach the caller.
  return it->second->snapshot();
}

OpenDialogOptions RecordingWindowSystem::last_dialog() const {
  std::lock_guard lock(mutex_);
  return last_dialog_;
}

void RecordingWindowSystem::fail_create(const std::string& label) {
  std::lock_guard lock(mutex_);
  fail_create_.insert(label);
}

void RecordingWindowSystem::answer_dialog(std::optional<std::vector<std::string>> paths) {
  std::lock_guard lock(mutex_);
  dialog_answer_ = std::move(paths);
}

void RecordingWindowSystem::record(std::string entry) {
  std::lock_guard lock(mutex_);
  log_.push_back(std::move(entry));
}

}  // namespace kestrune::fw::testing
