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
  // runtime's answer, dispatching messages meanwhile: `parent_gone` says
  // whether the native window was destroyed in that time.
  std::optional<std::string> create(HWND parent, const Environment& environment, const WindowConfig& config,
                                    const std::function<bool()>& parent_gone);
  // Opens the configuration's page in the made view.
  std::optional<std::string> navigate(const WindowConfig& config);
  // Whether `create` has made the view (and `close` has not ended it).
  bool made() const { return controller_ != nullptr; }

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
  // Takes the runtime's handlers, the origin's route, the bridge script and
  // the lock-down, in that order, before the first page.
  std::optional<std::string> set_up(const WindowConfig& config);

  Win32WindowSystem& system_;
  std::string label_;
  HWND parent_ = nullptr;
  std::string origin_;
  std::shared_ptr<ViewLink> link_;
  ComPtr<ICoreWebView2Environment> environment_;
  ComPtr<ICoreWebView2Controller> controller_;
  ComPtr<ICoreWebView2> webview_;
  ComPtr<ICoreWebView2Settings> settings_;
  // The handlers added to the web view, taken off again when it closes.
  struct Tokens {
    EventRegistrationToken navigation{};
    EventRegistrationToken frame_navigation{};
    EventRegistrationToken new_window{};
    EventRegistrationToken message{};
    EventRegistrationToken resource{};
    EventRegistrationToken close{};
  } tokens_;
  PageRequests pages_;
  CommandBridge bridge_;
};

}  // namespace kestrune::fw::win32_backend
