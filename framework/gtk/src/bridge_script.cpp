#include "bridge_script.hpp"

#include <nlohmann/json.hpp>

namespace kestrune::fw::gtk_backend {

namespace {

std::string js_string(std::string_view text) {
  return nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The page side of the bridge. Commands travel as {command, args, key} over
// the web view's message channel, args already written as JSON so that the
// native side reads them exactly as the page meant them, and the window's
// key, which only this script knows, to show that the window's own page
// sent them; the answer comes
// back as the text of {"ok": bool, "value": json}. Listeners are kept here,
// in the page, so that an event costs the native side one script call.
constexpr std::string_view kBridge = R"JS((function () {
  "use strict";
  if (window.__kestrune) return;
  var channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.@CHANNEL@;
  // Taken now, before any script of the page runs: the channel is reachable
  // from every frame, and a frame that replaced its method later must not
  // see the window's key go by.
  var post = channel ? channel.postMessage.bind(channel) : null;
  var key = @KEY@;
  var listeners = new Map();
  window.__kestrune = {
    label: @LABEL@,
    invoke: function (command, args) {
      var message;
      try {
        message = { command: String(command), args: JSON.stringify(args === undefined ? {} : args), key: key };
      } catch (error) {
        return Promise.reject(error);
      }
      if (!post) return Promise.reject("the command bridge is not available");
      return post(message).then(function (text) {
        var answer = JSON.parse(text);
        if (answer.ok) return answer.value;
        throw answer.value;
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
    __deliver: function (event, payload) {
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
  };
})();
)JS";

void replace(std::string& text, std::string_view from, std::string_view to) {
  const auto at = text.find(from);
  if (at != std::string::npos) text.replace(at, from.size(), to);
}

}  // namespace

std::string bridge_script(std::string_view label, std::string_view key) {
  std::string script(kBridge);
  replace(script, "@CHANNEL@", kMessageChannel);
  replace(script, "@KEY@", js_string(key));
  replace(script, "@LABEL@", js_string(label));
  return script;
}

std::string reply_envelope(bool ok, std::string_view json) {
  std::string text = ok ? "{\"ok\":true,\"value\":" : "{\"ok\":false,\"value\":";
  text += json.empty() ? std::string_view("null") : json;
  text += '}';
  return text;
}

std::string deliver_script(std::string_view event, std::string_view payload_json) {
  if (!nlohmann::json::accept(payload_json)) return {};
  std::string script = "window.__kestrune&&window.__kestrune.__deliver(";
  script += js_string(event);
  script += ',';
  script += payload_json;
  script += ");";
  return script;
}

}  // namespace kestrune::fw::gtk_backend
