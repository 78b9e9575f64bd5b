// The decisions of the setup's start-up that need no machine: what the
// command line asks for, whether a "pv" value means a web-view runtime, and
// the window's title by mode. Pure, so that tables of cases test them.
#pragma once

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "setup_state.hpp"

namespace kestrune::setup {

// What the command line decides before anything else is looked at.
enum class StartPath {
  payload,  // no "--remove": the payload block decides the mode
  forward,  // "--remove" with "_?=<folder>": hand over to the app's uninstaller
  quiet,    // "--remove" with "--quiet" or "/S": the windowless removal
  record,   // "--remove" alone: the install record decides
};

// `args` are the arguments after the program's name, as UTF-8. Each test
// looks at whole arguments, wherever they stand; the first that applies
// decides. "--remove" and "--quiet" count only as written, byte for byte;
// "/S" in either case; any argument that begins with "_?=" forwards.
StartPath start_path(const std::vector<std::string>& args);

// Whether the arguments ask for a quiet run (--quiet, or /S in either case):
// nothing is shown then but what the run itself shows.
bool quiet_run(const std::vector<std::string>& args);

// Where the WebView2 runtime leaves its version: the machine-wide runtime as
// 32-bit programs see it, then as 64-bit ones do, then one installed for the
// current user.
inline constexpr std::string_view kWebView2Client = "{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
inline constexpr std::string_view kWebView2Value = "pv";
std::array<std::string, 3> webview2_keys();

// Whether a "pv" value stands for an installed runtime: there, not empty and
// not "0.0.0.0" (what a removed runtime leaves behind).
bool counts_as_runtime(const std::optional<std::string>& pv);

// Reads "pv" under each key in turn with `read` (a value, or none when the
// key or the value is missing or cannot be read) until one counts.
using RegistryRead = std::function<std::optional<std::string>(std::string_view key, std::string_view name)>;
bool webview2_present(const RegistryRead& read);

// The window's title: "{package name} Setup", "Remove {app name}", or
// "Kestrune Setup" when there is nothing to install or remove.
std::string window_title(const Mode& mode);

// The exit code of a windowless run with nothing to do (a damaged or an
// empty payload).
inline constexpr int kNothingToDo = 1;

}  // namespace kestrune::setup
