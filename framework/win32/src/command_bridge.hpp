// The command bridge of one window, on the native side: it reads the
// messages the page's bridge script sends, hands a keyed command of the
// window's own page to the core, and posts answers and events back to the
// page. The script itself is bridge_script's.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <optional>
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
  // A new document of the view begins (a navigation or a reload): answers
  // to the calls of the documents before it go nowhere from now on.
  void new_document() { ++document_; }
  // Answers the page's call `id`, while the view shows one of its pages and
  // that page is the document that made the call (`document`, as counted by
  // `new_document`; none: the document shown now).
  void answer_page(const std::string& id, bool ok, std::string_view json,
                   std::optional<std::uint64_t> document = std::nullopt);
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
  // Which document of the view this is: a page that comes back after its
  // renderer ended numbers its calls from 1 again, and must never take the
  // answer to its predecessor's call of the same number.
  std::uint64_t document_ = 0;
};

}  // namespace kestrune::fw::win32_backend
