// The bridge object that every page finds on its window before its own
// scripts run: window.__kestrune = { label, invoke, listen, __deliver }.
#pragma once

#include <string>
#include <string_view>

namespace kestrune::fw::gtk_backend {

// The name of the web view's script-message channel that carries commands.
inline constexpr const char* kMessageChannel = "kestrune";

// The script that installs the bridge for the window labelled `label`. Every
// command it sends carries `key`, the window's secret: a message without it
// did not come through this bridge.
std::string bridge_script(std::string_view label, std::string_view key);

// The text that settles a page's invoke: `json` is the command's answer
// (ok) or its rejection value, already JSON.
std::string reply_envelope(bool ok, std::string_view json);

// The script that hands `event` with its JSON payload to the page's
// listeners; none when the payload is not JSON.
std::string deliver_script(std::string_view event, std::string_view payload_json);

}  // namespace kestrune::fw::gtk_backend
