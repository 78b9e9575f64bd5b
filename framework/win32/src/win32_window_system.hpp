// The Windows window system: the COM apartment, the window classes, the
// runtime's environments, the page service and the posted work of the UI
// thread, and the program's top-level windows (win32_window.hpp), each
// holding one web view of the system runtime (web_view.hpp). Internal to
// the backend; programs see only kestrune/fw/win32.hpp.
//
// Lifetimes: the system owns its windows and destroys any still open when
// it goes, before it lets go of the environments and leaves the COM
// apartment; a window's web view is closed with its native window.
#pragma once

#include <windows.h>
#include <shobjidl.h>
#include <wrl/client.h>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "kestrune/fw/backend.hpp"
#include "kestrune/fw/win32/webview_abi.hpp"
#include "runtime_loader.hpp"
#include "web_view.hpp"
#include "win32_window.hpp"

namespace kestrune::fw::win32_backend {

using Microsoft::WRL::ComPtr;

class Win32WindowSystem final : public WindowSystem {
 public:
  Win32WindowSystem() = default;
  ~Win32WindowSystem() override;

  // Joins the COM apartment and makes the window classes and the window
  // that carries posted work; the error text when it cannot.
  std::optional<std::string> open();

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

  // None while the system shuts down: nothing is told to the core then.
  BackendEvents* events() const { return shutting_down_ ? nullptr : events_; }
  Win32Window* find_window(std::string_view label);
  // A made window's native window went: forgets it (which deletes it) and
  // then tells the core.
  void forget(Win32Window& window);

  HINSTANCE instance() const { return instance_; }
  const wchar_t* window_class() const;
  // The taskbar, once asked for; none where the shell offers none.
  ITaskbarList3* taskbar();
  // Asks for the taskbar anew the next time (Explorer started again).
  void renew_taskbar();
  // The message Explorer sends when it has made a window's taskbar button.
  UINT taskbar_button_created();

  // The environment for `folder` in place of `ended`, whose browser process
  // ended: made anew, or the one another window already made anew.
  std::optional<std::string> renewed_environment(const std::string& folder, ICoreWebView2Environment* ended,
                                                 Environment& out);
  // Whether the program has been told to end.
  bool quitting() const { return quit_asked_; }
  // Closes the open dialog the window `label` shows, as cancelled: the page
  // that asked for it has gone (its view failed), and the page that comes
  // in its place may ask for one of its own.
  void close_dialog(std::string_view label);

  // The page service's answer for `uri` under `origin`.
  PageResponse serve(std::string_view origin, std::string_view uri, std::string_view method) const;

  // Runs the message loop until `done` answers true; false when the
  // runtime did not answer within the wait or the program is quitting.
  // Work posted meanwhile waits for the outer loop, in its order.
  bool wait_for(const std::function<bool()>& done);
  // Why the last wait ended without its answer, to follow "...: " in an
  // error: the runtime did not answer, or the program was quitting.
  std::string unanswered() const;

 private:
  static LRESULT CALLBACK message_procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
  LRESULT on_message(UINT message, WPARAM wparam, LPARAM lparam);
  void drain();
  // The environment for `folder`, made on first use; the error text when
  // the runtime is missing or cannot make one.
  std::optional<std::string> environment_for(const std::string& folder, Environment& out);

  HINSTANCE instance_ = nullptr;
  bool com_joined_ = false;
  BackendEvents* events_ = nullptr;
  std::string identifier_;
  std::string policy_;
  const AssetTable* assets_ = nullptr;
  bool shutting_down_ = false;

  std::map<std::string, std::unique_ptr<Win32Window>, std::less<>> windows_;
  std::optional<WebViewRuntime> runtime_;
  std::map<std::string, Environment> environments_;  // by data folder
  ComPtr<ITaskbarList3> taskbar_;
  bool taskbar_asked_ = false;
  UINT taskbar_button_created_ = 0;
  // The windows that show an open dialog now: one at a time each.
  std::set<std::string, std::less<>> dialog_owners_;
  // Those dialogs, once shown.
  std::map<std::string, ComPtr<IFileOpenDialog>, std::less<>> open_dialogs_;
  // The configuration's window icon, made once; none: the class's icon.
  HICON window_icon_ = nullptr;

  HWND message_window_ = nullptr;
  int waiting_ = 0;          // nested waits for the runtime under way
  bool drain_deferred_ = false;
  bool quit_asked_ = false;
  bool last_wait_quit_ = false;  // the last wait ended for the program quitting
  int exit_code_ = 0;

  std::mutex queue_mutex_;
  std::deque<std::function<void()>> queue_;
  bool drain_posted_ = false;
  HWND queue_window_ = nullptr;  // message_window_, as `post` sees it (under the lock)
};

}  // namespace kestrune::fw::win32_backend
