// The web view a window holds: made in the window from an environment of
// the runtime, set as the window's configuration asks, kept to the program's
// own pages, with the page service's route and the command bridge attached.
//
// Lifetimes: the window owns its WebView and closes it when its native
// window is destroyed, so the view never outlives the window it shows in.
// The runtime's handlers hold the view's link, never the view: `close` cuts
// the link first, so a handler the runtime calls later, or an answer of the
// core that comes late, reaches nothing.
#pragma once

#include <windows.h>
#include <wrl/client.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "command_bridge.hpp"
#include "kestrune/fw/backend.hpp"
#include "kestrune/fw/win32/webview_abi.hpp"
#include "page_requests.hpp"

namespace kestrune::fw::win32_backend {

using Microsoft::WRL::ComPtr;

class Win32WindowSystem;

// Posted to the view's native window when a process behind the view ended
// or hangs: the runtime's handler returns at once, and the window brings the
// view back from its loop. WPARAM is the runtime's COREWEBVIEW2_PROCESS_FAILED_KIND.
constexpr UINT kWebViewFailedMessage = WM_APP + 16;

// An environment of the runtime for one data folder, and the origin its
// pages are served under.
struct Environment {
  ComPtr<ICoreWebView2Environment> environment;
  std::string origin;
};

class WebView final : public WebViewSettings {
 public:
  WebView(Win32WindowSystem& system, std::string label);
  ~WebView();
  WebView(const WebView&) = delete;
  WebView& operator=(const WebView&) = delete;

  // Makes the view in `parent` from `environment`, set up as the
  // configuration asks, with no page yet; the error text when it cannot. Waits for the
  // runtime's answers (the web view, then its bridge in place), dispatching
  // messages meanwhile: `parent_gone` says whether the native window was
  // destroyed in that time. A view closed before (its browser process
  // ended) is made anew so, with the settings the program gave it.
  std::optional<std::string> create(HWND parent, const Environment& environment, const WindowConfig& config,
                                    const std::function<bool()>& parent_gone);
  // Opens the configuration's page in the made view.
  std::optional<std::string> navigate(const WindowConfig& config);
  // Loads the page anew in the same view (its renderer ended or hangs):
  // the settings and the bridge stay with the view.
  std::optional<std::string> reload();
  // Whether `create` has made the view (and `close` has not ended it).
  bool made() const { return controller_ != nullptr; }
  // Whether the browser process behind the view ended (while it was being
  // made, too).
  bool browser_gone() const { return browser_gone_; }
  // The environment the view was made from; none once closed.
  ICoreWebView2Environment* environment() const { return environment_.Get(); }

  // The view follows its window: its place in the client area, whether it
  // is shown, a move of the window, the keyboard focus.
  void fit(const RECT& bounds);
  void set_shown(bool shown);
  void follow_move();
  void take_focus();

  // Takes the handlers off, closes the view and lets go of the runtime's
  // objects. The window calls it when its native window is destroyed.
  void close();

  CommandBridge& bridge() { return bridge_; }

  // --- WebViewSettings
  bool set_developer_tools(bool enabled) override;
  bool set_default_context_menu(bool enabled) override;
  bool set_browser_accelerator_keys(bool enabled) override;

 private:
  HRESULT on_navigation_starting(ICoreWebView2NavigationStartingEventArgs* args, bool frame);
  HRESULT on_new_window_requested(ICoreWebView2NewWindowRequestedEventArgs* args);
  HRESULT on_process_failed(ICoreWebView2ProcessFailedEventArgs* args);
  // Takes the runtime's handlers, the origin's route, the bridge script and
  // the lock-down, in that order, and waits until the bridge is in place:
  // all before the first page.
  std::optional<std::string> set_up(const WindowConfig& config, const std::function<bool()>& parent_gone);

  Win32WindowSystem& system_;
  std::string label_;
  HWND parent_ = nullptr;
  std::string origin_;
  std::shared_ptr<ViewLink> link_;
  ComPtr<ICoreWebView2Environment> environment_;
  ComPtr<ICoreWebView2Controller> controller_;
  ComPtr<ICoreWebView2> webview_;
  ComPtr<ICoreWebView2Settings> settings_;
  // The browser process behind the view ended (while it was being made, the
  // making fails).
  bool browser_gone_ = false;
  // What the program set through `WebViewSettings`, given again to a view
  // made anew.
  std::optional<bool> developer_tools_;
  std::optional<bool> default_context_menu_;
  std::optional<bool> browser_accelerator_keys_;
  // The handlers added to the web view, taken off again when it closes.
  struct Tokens {
    EventRegistrationToken navigation{};
    EventRegistrationToken frame_navigation{};
    EventRegistrationToken new_window{};
    EventRegistrationToken message{};
    EventRegistrationToken resource{};
    EventRegistrationToken close{};
    EventRegistrationToken process_failed{};
  } tokens_;
  PageRequests pages_;
  CommandBridge bridge_;
};

}  // namespace kestrune::fw::win32_backend
