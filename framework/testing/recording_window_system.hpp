// A window system that draws nothing and records what was asked of it: the
// stand-in for a real one in C++ tests and in the browser test host. Its UI
// thread is whichever thread calls `run_loop`; the test drives it from
// outside with `invoke`, `user_close` and the setters. Like a real one, it
// ends the program when a window is made or looked up on another thread,
// and its loop runs nothing more once it has been told to end.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "kestrune/fw/backend.hpp"

namespace kestrune::fw::testing {

struct RecordedWindow {
  WindowConfig config;
  bool visible = false;
  bool focused = false;
  bool minimized = false;
  bool maximized = false;
  double scale = 1.0;
  std::optional<PhysicalPosition> position;  // none: the system cannot say
  bool developer_tools = true;
  bool context_menu = true;
  bool accelerator_keys = true;
  std::vector<std::pair<std::string, std::string>> events;  // delivered (event, payload)
};

class RecordingWindowSystem : public WindowSystem {
 public:
  RecordingWindowSystem();
  ~RecordingWindowSystem() override;

  // --- WindowSystem
  void start(const AppContext& context, BackendEvents& events) override;
  std::optional<std::string> create_window(const WindowConfig& config) override;
  NativeWindow* find(std::string_view label) override;
  std::vector<std::string> labels() override;
  int run_loop() override;
  void quit(int exit_code) override;
  void post(std::function<void()> work) override;
  void open_dialog(const std::string& label, const OpenDialogOptions& options,
                   std::function<void(DialogAnswer)> done) override;

  // --- Driving it (any thread)
  // A page's call; the answer (ok?, JSON text) arrives through the future.
  std::future<std::pair<bool, std::string>> invoke(const std::string& label, const std::string& command,
                                                   const std::string& args_json);
  // The user closes the window: the close request, then, unless refused,
  // the window goes.
  void user_close(const std::string& label);
  // Runs `work` on the UI thread and waits for it.
  void sync(std::function<void()> work);
  // Tells the program that the window's size changed (soon, on the UI
  // thread), as a window system does after the window changes shape.
  void resized(const std::string& label);
  // Tells the program that the window's web view failed (soon, on the UI
  // thread): brought back, or with `lost`, gone for good for that reason.
  void web_view_failed(const std::string& label, std::optional<std::string> lost = std::nullopt);
  // Changes a window's recorded state on the UI thread.
  void update(const std::string& label, std::function<void(RecordedWindow&)> change);

  // --- Reading the record (any thread)
  std::vector<std::string> log() const;  // "create main", "show main", "focus copy-1", ...
  std::optional<RecordedWindow> window(const std::string& label) const;
  OpenDialogOptions last_dialog() const;

  // Makes the next `create_window` for `label` fail.
  void fail_create(const std::string& label);
  // What the open dialog answers next (none: cancelled).
  void answer_dialog(std::optional<std::vector<std::string>> paths);

 private:
  class Window;
  void record(std::string entry);
  void require_ui_thread(std::string_view what) const;
  void user_close_on_ui(const std::string& label);

  std::atomic<std::thread::id> ui_thread_{};
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  bool quitting_ = false;
  int exit_code_ = 0;
  BackendEvents* events_ = nullptr;
  std::map<std::string, std::unique_ptr<Window>, std::less<>> windows_;
  std::vector<std::string> log_;
  std::set<std::string> fail_create_;
  std::optional<std::vector<std::string>> dialog_answer_;
  OpenDialogOptions last_dialog_;
};

}  // namespace kestrune::fw::testing
