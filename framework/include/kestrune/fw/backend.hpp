// What a window system must provide to host the programs: the backend side
// of the host layer. The GTK backend is the product on Linux; tests use a
// recorded one. Nothing of GTK or WebKit appears here, so that a Windows
// backend can stand beside them without touching the programs.
//
// Every member is called on the UI thread only (the thread that runs
// `run_loop`), except `post`, which any thread may call.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kestrune/fw/context.hpp"

namespace kestrune::fw {

// The lock-down switches of a window's web view. Each answers whether the
// setting took.
class WebViewSettings {
 public:
  virtual ~WebViewSettings() = default;
  virtual bool set_developer_tools(bool enabled) = 0;
  virtual bool set_default_context_menu(bool enabled) = 0;
  virtual bool set_browser_accelerator_keys(bool enabled) = 0;
};

enum class ProgressState { None, Normal, Indeterminate, Paused, Error };

struct DialogFilter {
  std::string name;
  std::vector<std::string> extensions;  // without the dot: "proof"
};

// What an open dialog request comes to: the chosen paths, none when the
// user cancelled, or the sentence saying why no dialog was shown.
struct DialogAnswer {
  DialogAnswer(std::optional<std::vector<std::string>> chosen = std::nullopt) : paths(std::move(chosen)) {}
  static DialogAnswer refused(std::string why) {
    DialogAnswer answer;
    answer.refusal = std::move(why);
    return answer;
  }
  std::optional<std::vector<std::string>> paths;
  std::optional<std::string> refusal;
};

struct OpenDialogOptions {
  std::string title;
  std::vector<DialogFilter> filters;
  bool directory = false;
  bool multiple = false;
  std::string default_path;
};

// One native window with its web view.
class NativeWindow {
 public:
  virtual ~NativeWindow() = default;
  virtual const std::string& label() const = 0;

  // Questions; none when the window system cannot say.
  virtual std::optional<bool> is_focused() = 0;
  virtual std::optional<bool> is_maximized() = 0;
  virtual std::optional<bool> is_minimized() = 0;
  virtual std::optional<bool> is_visible() = 0;
  virtual std::optional<double> scale_factor() = 0;
  virtual std::optional<PhysicalPosition> outer_position() = 0;
  virtual std::optional<std::pair<double, double>> inner_size() = 0;  // logical
  virtual std::string title() = 0;

  // Changes; each answers whether the window system did it.
  virtual bool show() = 0;
  virtual bool unminimize() = 0;
  virtual bool focus() = 0;
  virtual bool minimize() = 0;
  virtual bool toggle_maximize() = 0;
  virtual bool close() = 0;  // asks to close: the close request may be refused
  virtual bool start_dragging() = 0;
  virtual bool set_progress(ProgressState state, std::optional<int> percent) = 0;

  // Runs `work` with the web view's settings; false when there is no web view.
  virtual bool with_webview(const std::function<void(WebViewSettings&)>& work) = 0;

  // Hands an event to the page's listeners.
  virtual void deliver_event(std::string_view event, std::string_view payload_json) = 0;
};

// What the backend tells the core. The core gives one to `WindowSystem::start`.
class BackendEvents {
 public:
  virtual ~BackendEvents() = default;
  // A page called a command: `args_json` as the page sent it. `reply` must be
  // called exactly once, on the UI thread, with ok/rejected and a JSON text.
  using Reply = std::function<void(bool ok, std::string json)>;
  virtual void on_invoke(const std::string& label, std::string command, std::string args_json,
                         Reply reply) = 0;
  // The user asked to close the window; answer false to keep it open.
  virtual bool on_close_requested(const std::string& label) = 0;
  // The window is gone; the backend has forgotten it.
  virtual void on_destroyed(const std::string& label) = 0;
  virtual void on_focus_changed(const std::string& label, bool focused) = 0;
  virtual void on_resized(const std::string& label) = 0;
  // A process behind the window's web view ended or hung, and the backend
  // brought the view back: its page reloaded, or a new web view in the same
  // window showing the page anew. What the page held is gone.
  virtual void on_web_view_restarted(const std::string& label) = 0;
  // The window's web view failed and cannot be brought back (it failed
  // again soon after the last time, or a new one could not be made); `why`
  // says so. The program ends as a failed start, unless it is in the middle
  // of work: then the answer is true, and the backend brings a view that
  // failed again back once more (one that could not be made stays gone).
  virtual bool on_web_view_lost(const std::string& label, std::string why) = 0;
  // The loop is ready: the configured windows may now be made.
  virtual void on_ready() = 0;
};

class WindowSystem {
 public:
  virtual ~WindowSystem() = default;

  // Takes the context and the core's listener before anything else.
  virtual void start(const AppContext& context, BackendEvents& events) = 0;

  // Makes a window; the error text when the window system cannot.
  virtual std::optional<std::string> create_window(const WindowConfig& config) = 0;
  virtual NativeWindow* find(std::string_view label) = 0;
  // Every window's label, in the window system's own (unordered) order.
  virtual std::vector<std::string> labels() = 0;

  // Runs the event loop on the calling thread until `quit`; answers the exit
  // code. `on_ready` is called from inside the loop.
  virtual int run_loop() = 0;
  virtual void quit(int exit_code) = 0;

  // Runs `work` on the UI thread, in the order posted. Any thread.
  virtual void post(std::function<void()> work) = 0;

  // The native open dialog for a window; `done` gets the chosen paths, none
  // when the user cancelled, or a refusal when no dialog could be shown for
  // the window. Called on the UI thread, answered there.
  virtual void open_dialog(const std::string& label, const OpenDialogOptions& options,
                           std::function<void(DialogAnswer)> done) = 0;
};

}  // namespace kestrune::fw
