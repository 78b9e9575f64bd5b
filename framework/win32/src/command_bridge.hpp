// The command bridge of one window, on the native side: it reads the
// messages the page's bridge script sends, hands a keyed command of the
// window's own page to the core, and posts answers and events back to the
// page. The script itself is bridge_script's.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <wrl/client.h>

#include "kestrune/fw/win32/webview_abi.hpp"

namespace kestrune::fw::win32_backend {

class Win32WindowSystem;
class WebView;

// What the runtime's handlers and the core's pending answers reach a web
// view through: cut when the view is closed, since the runtime may call a
// handler it still holds and the core may answer a call late.
struct ViewLink {
  WebView* view = nullptr;
};

class CommandBridge {
 public:
  // A bridge for the window labelled `label`, with a key of its own.
  CommandBridge(Win32WindowSystem& system, std::string label);

  // The key the page's bridge script carries in every command.
  const std::string& key() const { return key_; }

  // From now on the bridge speaks with the page of `webview`, whose pages
  // are served under `origin`; `link` is the view's, for answers that come
  // after the call. `detach` ends that before the view goes.
  void attach(Microsoft::WRL::ComPtr<ICoreWebView2> webview, std::string origin, std::weak_ptr<ViewLink> link);
  void detach();

  // A message of the page: a command is handed to the core and answered
  // once; anything else is refused, or dropped when it cannot be answered.
  HRESULT on_web_message(ICoreWebView2WebMessageReceivedEventArgs* args);
  // Answers the page's call `id`, while the view shows one of its pages.
  void answer_page(const std::string& id, bool ok, std::string_view json);
  // Hands `event` with its JSON payload to the page's listeners.
  void deliver_event(std::string_view event, std::string_view payload_json);

 private:
  // Posts `message_json` to the page, while the view shows one of ours.
  void post_to_page(const std::string& message_json);
  std::string shown_address();

  Win32WindowSystem& system_;
  std::string label_;
  std::string key_;
  std::string origin_;
  Microsoft::WRL::ComPtr<ICoreWebView2> webview_;
  std::weak_ptr<ViewLink> link_;
};

}  // namespace kestrune::fw::win32_backend
