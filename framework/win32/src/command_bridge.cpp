#include "command_bridge.hpp"

#include <windows.h>
#include <ntsecapi.h>

#include <cstdlib>
#include <iostream>
#include <utility>

#include "bridge_script.hpp"
#include "com_objects.hpp"
#include "kestrune/fw/wide_text.hpp"
#include "reporting.hpp"
#include "web_view.hpp"
#include "win32_window_system.hpp"

namespace kestrune::fw::win32_backend {

namespace {

// The refusal the bridge gives every message that is not a keyed command of
// the window's own page, in the GTK backend's words.
constexpr std::string_view kRefusal = "\"the command bridge answers only the window's own page\"";

// A window's bridge key: 128 bits from the system's random source, as hex.
// The source is advapi32's (RtlGenRandom), a library the system always
// takes from its own folder: a program that imported bcrypt.dll for it
// would load whatever bcrypt.dll lay beside it, before its first line.
std::string new_bridge_key() {
  unsigned char bytes[16];
  if (!RtlGenRandom(bytes, sizeof bytes)) {
    // A key anyone could guess would let any script of a page send commands
    // past the bridge.
    std::cerr << "kestrune: no random source for the command bridge\n";
    std::abort();
  }
  static constexpr char hex[] = "0123456789abcdef";
  std::string key;
  for (const unsigned char b : bytes) {
    key += hex[b >> 4];
    key += hex[b & 0xF];
  }
  return key;
}

// A command's answer goes back to the page once: the core answers through
// this, and a call it drops is answered for it. It reaches the bridge
// through the view's link, so an answer after the view closed goes nowhere.
class PendingReply {
 public:
  PendingReply(std::weak_ptr<ViewLink> link, std::string id, std::uint64_t document)
      : link_(std::move(link)), id_(std::move(id)), document_(document) {}
  ~PendingReply() {
    // Goes with the last copy of the core's reply, wherever that is let go:
    // no exception may leave a destructor.
    try {
      if (!answered_) answer(false, "\"the command was dropped unanswered\"");
    } catch (...) {
      report_exception("answering a dropped command");
    }
  }
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;

  void answer(bool ok, std::string_view json) {
    if (answered_) return;
    answered_ = true;
    auto link = link_.lock();
    if (link && link->view) link->view->bridge().answer_page(id_, ok, json, document_);
  }

 private:
  std::weak_ptr<ViewLink> link_;
  std::string id_;
  std::uint64_t document_;
  bool answered_ = false;
};

}  // namespace

CommandBridge::CommandBridge(Win32WindowSystem& system, std::string label)
    : system_(system), label_(std::move(label)), key_(new_bridge_key()) {}

void CommandBridge::attach(Microsoft::WRL::ComPtr<ICoreWebView2> webview, std::string origin,
                           std::weak_ptr<ViewLink> link) {
  webview_ = std::move(webview);
  origin_ = std::move(origin);
  link_ = std::move(link);
}

void CommandBridge::detach() { webview_.Reset(); }

std::string CommandBridge::shown_address() {
  CoTaskText source;
  if (!webview_ || FAILED(webview_->get_Source(source.out()))) return {};
  return utf8(source.str());
}

void CommandBridge::post_to_page(const std::string& message_json) {
  // Only a page of the page service hears the host: anything else in the
  // view never sees an answer or an event.
  if (!webview_ || !own_page(shown_address(), origin_)) return;
  const std::wstring text = wide(message_json);
  if (const HRESULT result = webview_->PostWebMessageAsJson(text.c_str()); FAILED(result)) {
    report("pass a message to its page", result);
  }
}

void CommandBridge::answer_page(const std::string& id, bool ok, std::string_view json,
                                std::optional<std::uint64_t> document) {
  // The document that asked is gone: its answer is nobody's.
  if (document && *document != document_) return;
  post_to_page(reply_message(id, ok, json));
}

void CommandBridge::deliver_event(std::string_view event, std::string_view payload_json) {
  const auto message = event_message(event, payload_json);
  if (!message) {
    std::cerr << "kestrune: event " << event << " not delivered: its payload is not JSON\n";
    return;
  }
  post_to_page(*message);
}

HRESULT CommandBridge::on_web_message(ICoreWebView2WebMessageReceivedEventArgs* args) {
  CoTaskText source;
  CoTaskText json;
  HRESULT result = args->get_Source(source.out());
  if (SUCCEEDED(result)) result = args->get_WebMessageAsJson(json.out());
  if (FAILED(result)) {
    report("read a message of its page", result);
    return S_OK;
  }
  const BridgeMessage message = read_bridge_message(utf8(json.str()));
  // A page without an id of its call can get no answer.
  if (!message.id) return S_OK;
  // A command is dispatched only when it carries this window's key, its
  // sender is a page of the page service and so is what the view shows.
  // The key is in the bridge script that every document runs, but only the
  // top document of an own page goes on to take it up, into the script's
  // closure, where the page's other scripts cannot read it. Anything else
  // is answered with the refusal, and never dispatched.
  if (!message.key || *message.key != key_ || !own_page(utf8(source.str()), origin_) ||
      !own_page(shown_address(), origin_)) {
    answer_page(*message.id, false, kRefusal);
    return S_OK;
  }
  if (!message.command || !message.args) {
    answer_page(*message.id, false, "\"a command message needs a command and its arguments\"");
    return S_OK;
  }
  BackendEvents* events = system_.events();
  if (!events) {
    answer_page(*message.id, false, "\"the program is ending\"");
    return S_OK;
  }
  auto pending = std::make_shared<PendingReply>(link_, *message.id, document_);
  events->on_invoke(label_, std::move(*message.command), std::move(*message.args),
                    [pending](bool ok, std::string json) { pending->answer(ok, json); });
  return S_OK;
}

}  // namespace kestrune::fw::win32_backend
