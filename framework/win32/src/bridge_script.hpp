// The bridge object that every page finds on its window before its own
// scripts run: window.__kestrune = { label, invoke, listen, __deliver }, the
// same object the GTK backend installs. Here it speaks through the web
// view's message channel, window.chrome.webview: commands go out with the
// window's key and an id of the page's; answers and events come back as
// messages of the host.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kestrune::fw::win32_backend {

// The script that installs the bridge for the window labelled `label`
// whose pages are served under `origin` ("http://kestrune.localhost"). The web view
// runs it in every document of every frame; it acts only in the top
// document of a page of `origin`, so no frame and no other document ever
// holds `key`.
std::string bridge_script(std::string_view label, std::string_view key, std::string_view origin);

// What the page sent, read from the message's JSON. Each field is none when
// it is missing or not a string.
struct BridgeMessage {
  std::optional<std::string> key;
  std::optional<std::string> id;
  std::optional<std::string> command;
  std::optional<std::string> args;  // the arguments, as the page wrote them in JSON
};
BridgeMessage read_bridge_message(std::string_view json);

// The message that settles the page's call `id`: `json` is the answer (ok)
// or the rejection value, already JSON.
std::string reply_message(std::string_view id, bool ok, std::string_view json);

// The message that hands `event` with its JSON payload to the page's
// listeners; none when the payload is not JSON.
std::optional<std::string> event_message(std::string_view event, std::string_view payload_json);

// Whether `uri` is a page of the page service under `origin`.
bool own_page(std::string_view uri, std::string_view origin);

// Whether the web view may show `uri`: the program's own pages, and the
// blank documents that frames begin with. Anything else, a followed link or
// a dropped file included, would put foreign content next to the bridge.
bool own_address(std::string_view uri, std::string_view origin);

}  // namespace kestrune::fw::win32_backend
