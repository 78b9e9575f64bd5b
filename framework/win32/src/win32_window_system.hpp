// The Windows window system: top-level Win32 windows, each holding one web
// view of the system runtime that shows a page of the asset table. Internal
// to the backend; programs see only kestrune/fw/win32.hpp.
//
// The classic shape of a Win32 program: one window procedure per window
// class hands each message to a member function of the window's own object,
// found through GWLP_USERDATA; nothing is global.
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
#include <string>
#include <vector>

#include "kestrune/fw/backend.hpp"
#include "kestrune/fw/win32/webview_abi.hpp"
#include "runtime_loader.hpp"

namespace kestrune::fw::win32_backend {

using Microsoft::WRL::ComPtr;

class Win32WindowSystem;

// An environment of the runtime for one data folder, and the origin its
// pages are served under.
struct Environment {
  ComPtr<ICoreWebView2Environment> environment;
  std::string origin;
};

// What a window's event handlers reach it through: cut when the window
// goes, since the runtime may call a handler it still holds.
struct WindowLink {
  class Win32Window* window = nullptr;
};

class Win32Window final : public NativeWindow, public WebViewSettings {
 public:
  // Makes the native window, hidden; `attach` then gives it its web view.
  Win32Window(Win32WindowSystem& system, const WindowConfig& config, std::string data_folder);
  ~Win32Window() override;
  Win32Window(const Win32Window&) = delete;
  Win32Window& operator=(const Win32Window&) = delete;

  // The window's web view, from `environment`; the error text when it cannot
  // be made. Waits for the runtime's answer.
  std::optional<std::string> attach(const Environment& environment, const WindowConfig& config);
  // Shows the window as its configuration asks, and from now on tells the
  // core of its changes.
  void begin(const WindowConfig& config);

  HWND hwnd() const { return hwnd_; }

  // --- NativeWindow
  const std::string& label() const override { return label_; }
  std::optional<bool> is_focused() override;
  std::optional<bool> is_maximized() override;
  std::optional<bool> is_minimized() override;
  std::optional<bool> is_visible() override;
  std::optional<double> scale_factor() override;
  std::optional<PhysicalPosition> outer_position() override;
  std::optional<std::pair<double, double>> inner_size() override;
  std::string title() override;
  bool show() override;
  bool unminimize() override;
  bool focus() override;
  bool minimize() override;
  bool toggle_maximize() override;
  bool close() override;
  bool start_dragging() override;
  bool set_progress(ProgressState state, std::optional<int> percent) override;
  bool with_webview(const std::function<void(WebViewSettings&)>& work) override;
  void deliver_event(std::string_view event, std::string_view payload_json) override;

  // --- WebViewSettings
  bool set_developer_tools(bool enabled) override;
  bool set_default_context_menu(bool enabled) override;
  bool set_browser_accelerator_keys(bool enabled) override;

  // Answers the page's call `id`, while the view shows one of its pages.
  void answer_page(const std::string& id, bool ok, std::string_view json);

  static LRESULT CALLBACK window_procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);

 private:
  // Sizes of the frame around the page, in physical pixels.
  struct Insets {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
  };

  LRESULT handle(UINT message, WPARAM wparam, LPARAM lparam);
  LRESULT on_nc_calc_size(WPARAM wparam, LPARAM lparam);
  LRESULT on_nc_hit_test(WPARAM wparam, LPARAM lparam);
  LRESULT on_erase_background(HDC dc);
  void on_get_min_max_info(MINMAXINFO& info);
  void on_size(WPARAM kind);
  void on_activate(WPARAM state);
  void on_set_focus();
  void on_dpi_changed(const RECT& suggested);
  void on_close();
  void on_destroy();
  void on_nc_destroy();
  void on_taskbar_button_created();
  bool apply_progress(ProgressState state, std::optional<int> percent);

  HRESULT on_navigation_starting(ICoreWebView2NavigationStartingEventArgs* args, bool frame);
  HRESULT on_new_window_requested(ICoreWebView2NewWindowRequestedEventArgs* args);
  HRESULT on_web_message(ICoreWebView2WebMessageReceivedEventArgs* args);
  HRESULT on_web_resource_requested(ICoreWebView2WebResourceRequestedEventArgs* args);
  // Puts `response` as the answer to the request of `args`.
  HRESULT put_response(ICoreWebView2WebResourceRequestedEventArgs* args, const PageResponse& response);

  // The frame that an undecorated window keeps: resize borders on a
  // resizable window, all round when maximised (that frame lies beyond the
  // work area), none otherwise.
  Insets frame_insets() const;
  // The height of the strip at the top of the client area where a
  // resizable undecorated window is resized from its top edge; 0 for any
  // other window, and while maximised.
  int top_resize_strip() const;
  double scale() const;
  // Sizes the native window for the configured page size and places it.
  void place(const WindowConfig& config);
  void fit_webview();
  // Posts `message_json` to the page, while the view shows one of ours.
  void post_to_page(const std::string& message_json);
  std::string shown_address();

  Win32WindowSystem& system_;
  std::string label_;
  std::string data_folder_;
  std::string bridge_key_;
  bool decorated_;
  bool resizable_;
  bool maximizable_;
  bool minimizable_;
  std::optional<double> min_width_;
  std::optional<double> min_height_;
  HWND hwnd_ = nullptr;

  std::shared_ptr<WindowLink> link_;
  std::string origin_;
  ComPtr<ICoreWebView2Environment> environment_;
  ComPtr<ICoreWebView2Controller> controller_;
  ComPtr<ICoreWebView2> webview_;
  ComPtr<ICoreWebView2Settings> settings_;
  // The handlers added to the web view, taken off again when the window goes.
  struct Tokens {
    EventRegistrationToken navigation{};
    EventRegistrationToken frame_navigation{};
    EventRegistrationToken new_window{};
    EventRegistrationToken message{};
    EventRegistrationToken resource{};
    EventRegistrationToken close{};
  } tokens_;

  bool telling_ = false;  // the core hears of changes (after `begin`)
  bool placing_ = false;  // `place` moves the window to where it goes
  // The progress the taskbar button shows, applied again to a new button.
  std::optional<std::pair<ProgressState, std::optional<int>>> progress_;
  int last_width_ = -1;
  int last_height_ = -1;
};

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
                   std::function<void(std::optional<std::vector<std::string>>)> done) override;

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

  // The page service's answer for `uri` under `origin`.
  PageResponse serve(std::string_view origin, std::string_view uri, std::string_view method) const;

  // Runs the message loop until `done` answers true; false when the
  // runtime did not answer within the wait or the program is quitting.
  // Work posted meanwhile waits for the outer loop, in its order.
  bool wait_for(const std::function<bool()>& done);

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
  // The configuration's window icon, made once; none: the class's icon.
  HICON window_icon_ = nullptr;

  HWND message_window_ = nullptr;
  int waiting_ = 0;          // nested waits for the runtime under way
  bool drain_deferred_ = false;
  bool quit_asked_ = false;
  int exit_code_ = 0;

  std::mutex queue_mutex_;
  std::deque<std::function<void()>> queue_;
  bool drain_posted_ = false;
  HWND queue_window_ = nullptr;  // message_window_, as `post` sees it (under the lock)
};

}  // namespace kestrune::fw::win32_backend
