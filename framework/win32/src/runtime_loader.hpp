// Finding the installed system web view and starting an environment of it:
// the only place that knows where the runtime lives and how it is entered.
// The runtime's library is loaded at run time and its entry point taken by
// name, never linked, so a program without the runtime still starts and can
// say why it has no window.
#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kestrune/fw/win32/webview_abi.hpp"

namespace kestrune::fw::win32_backend {

// The runtime's library, loaded, with its entry point.
struct WebViewRuntime {
  std::wstring library;  // the full path of the library loaded
  CreateWebViewEnvironmentEntry create_environment = nullptr;
};

// A folder where a channel of the runtime says it is installed, and whether
// the user's own registry named it (else the machine's).
struct RuntimeFolder {
  std::wstring folder;
  bool per_user = false;
};

// The folders the channels name: the value EBWebView under the EdgeUpdate
// client state of the stable, beta, dev and canary channels, in the 32-bit
// registry view, machine-wide first, then the user's. An elevated process
// reads the machine's alone: what the user's registry names, any program of
// the user could have written.
std::vector<RuntimeFolder> installed_runtime_folders(bool elevated);

// The oldest runtime this host can use.
inline constexpr wchar_t kOldestRuntimeVersion[] = L"86.0.616.0";

// Why this process must not load the runtime in `candidate`; none when it
// may. Every process refuses a folder whose last element (the runtime's
// version) is older than kOldestRuntimeVersion or is no version at all; an
// elevated one also refuses a folder that lies outside `program_files`, and
// any that the user's registry named.
std::optional<std::string> runtime_refusal(const RuntimeFolder& candidate, bool elevated,
                                           const std::vector<std::wstring>& program_files);

// Whether this process runs elevated (with an administrator's full token).
bool running_elevated();

// Whether the environment variable `name` is one of the runtime's own
// settings (its name begins with WEBVIEW2_, in any case): browser
// arguments, the browser's folder, the data folder, the release channel.
bool runtime_setting(std::wstring_view name);

// Takes the runtime's own settings out of this process's environment; the
// names taken. An unelevated program of the user can set them for every
// later process of the user (in HKEY_CURRENT_USER\Environment), elevated
// ones too, so an elevated process takes them out before the runtime reads
// them: browser arguments such as a debugging port would hand its page to
// whoever asks.
std::vector<std::wstring> remove_runtime_settings();

// The machine's Program Files folders (64-bit and 32-bit).
std::vector<std::wstring> program_files_folders();

// The library inside a runtime folder.
std::wstring runtime_library(const std::wstring& folder);

// Finds the runtime and loads its library; on failure, the sentence that
// says which of the steps failed (no runtime, a runtime refused, no
// library, no entry point) in `error`. The library stays loaded for the life of the process:
// web-view objects hold code of it.
std::optional<WebViewRuntime> load_webview_runtime(std::string& error);

}  // namespace kestrune::fw::win32_backend
