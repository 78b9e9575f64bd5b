#include "bridge_script.hpp"

#include <nlohmann/json.hpp>

namespace kestrune::fw::win32_backend {

namespace {

std::string js_string(std::string_view text) {
  return nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The page side of the bridge. A command goes out as {key, id, command,
// args} with args already written as JSON, so that the native side reads
// them exactly as the page meant them. The key is written into this script,
// which the runtime runs in every document of the view, frames and other
// sites' pages among them; only the top document of an own page goes on to
// keep it, in this closure. The key is not what keeps other documents out:
// the native side dispatches a message only when its sender and the page
// the view shows are both pages of the page service (command_bridge.cpp),
// and answers every other with a refusal. The key marks a message as this
// bridge's among the scripts of the program's own page. The id is random, so
// that an answer can only ever settle the call it was made for.
// Answers come back as {kind: "reply", id, ok, value}, events as
// {kind: "event", event, payload}; listeners are kept here, in the page.
constexpr std::string_view kBridge = R"JS((function () {
  "use strict";
  // Only the top document of one of the program's own pages gets a bridge.
  if (window.top !== window) return;
  var origin = @ORIGIN@;
  if (String(location.href).slice(0, origin.length + 1) !== origin + "/") return;
  if (window.__kestrune) return;
  var webview = window.chrome && window.chrome.webview;
  // Taken now, before any script of the page runs, so that the bridge posts
  // and hears through the runtime's own functions even where a page script
  // replaces them later.
  var post = webview ? webview.postMessage.bind(webview) : null;
  var hear = webview ? webview.addEventListener.bind(webview) : null;
  var key = @KEY@;
  var calls = new Map();
  var listeners = new Map();
  function newId() {
    var bytes = new Uint8Array(16);
    crypto.getRandomValues(bytes);
    var id = "";
    for (var i = 0; i < bytes.length; i++) id += (bytes[i] + 256).toString(16).slice(1);
    return id;
  }
  function deliver(event, payload) {
    var list = listeners.get(String(event));
    if (!list) return;
    list.slice().forEach(function (entry) {
      try {
        entry.handler(payload);
      } catch (error) {
        setTimeout(function () { throw error; });
      }
    });
  }
  if (hear) {
    hear("message", function (message) {
      var data = message.data;
      if (!data || typeof data !== "object") return;
      if (data.kind === "reply") {
        var call = calls.get(data.id);
        if (!call) return;
        calls.delete(data.id);
        if (data.ok) call.resolve(data.value);
        else call.reject(data.value);
      } else if (data.kind === "event") {
        deliver(data.event, data.payload);
      }
    });
  }
  window.__kestrune = {
    label: @LABEL@,
    invoke: function (command, args) {
      var message;
      try {
        message = { key: key, id: newId(), command: String(command), args: JSON.stringify(args === undefined ? {} : args) };
      } catch (error) {
        return Promise.reject(error);
      }
      if (!post) return Promise.reject("the command bridge is not available");
      return new Promise(function (resolve, reject) {
        calls.set(message.id, { resolve: resolve, reject: reject });
        post(message);
      });
    },
    listen: function (event, handler) {
      var name = String(event);
      var entry = { handler: handler };
      var list = listeners.get(name);
      if (!list) listeners.set(name, (list = []));
      list.push(entry);
      return function () {
        var now = listeners.get(name);
        if (!now) return;
        var at = now.indexOf(entry);
        if (at >= 0) now.splice(at, 1);
        if (now.length === 0) listeners.delete(name);
      };
    },
    __deliver: deliver
  };
})();
)JS";

void replace(std::string& text, std::string_view from, std::string_view to) {
  const auto at = text.find(from);
  if (at != std::string::npos) text.replace(at, from.size(), to);
}

std::optional<std::string> string_field(const nlohmann::json& object, const char* name) {
  const auto it = object.find(name);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

bool starts_with(std::string_view text, std::string_view start) { return text.substr(0, start.size()) == start; }

}  // namespace

std::string bridge_script(std::string_view label, std::string_view key, std::string_view origin) {
  std::string script(kBridge);
  replace(script, "@ORIGIN@", js_string(origin));
  replace(script, "@KEY@", js_string(key));
  replace(script, "@LABEL@", js_string(label));
  return script;
}

BridgeMessage read_bridge_message(std::string_view json) {
  BridgeMessage message;
  const auto value = nlohmann::json::parse(json, nullptr, false);
  if (!value.is_object()) return message;
  message.key = string_field(value, "key");
  message.id = string_field(value, "id");
  message.command = string_field(value, "command");
  message.args = string_field(value, "args");
  return message;
}

std::string reply_message(std::string_view id, bool ok, std::string_view json) {
  std::string text = "{\"kind\":\"reply\",\"id\":" + js_string(id) + (ok ? ",\"ok\":true" : ",\"ok\":false") +
                     ",\"value\":";
  text += json.empty() ? std::string_view("null") : json;
  text += '}';
  return text;
}

std::optional<std::string> event_message(std::string_view event, std::string_view payload_json) {
  if (!nlohmann::json::accept(payload_json)) return std::nullopt;
  std::string text = "{\"kind\":\"event\",\"event\":" + js_string(event) + ",\"payload\":";
  text += payload_json;
  text += '}';
  return text;
}

bool own_page(std::string_view uri, std::string_view origin) {
  return !origin.empty() && uri.size() > origin.size() && starts_with(uri, origin) && uri[origin.size()] == '/';
}

bool own_address(std::string_view uri, std::string_view origin) {
  return own_page(uri, origin) || uri == "about:blank" || uri == "about:srcdoc";
}

}  // namespace kestrune::fw::win32_backend
