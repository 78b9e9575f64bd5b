// Finding the installed system web view and starting an environment of it:
// the only place that knows where the runtime lives and how it is entered.
// The runtime's library is loaded at run time and its entry point taken by
// name, never linked, so a program without the runtime still starts and can
// say why it has no window.
#pragma once

#include <windows.h>

#include <optional>
#include <string>

#include "kestrune/fw/win32/webview_abi.hpp"

namespace kestrune::fw::win32_backend {

// The runtime's library, loaded, with its entry point.
struct WebViewRuntime {
  std::wstring library;  // the full path of the library loaded
  CreateWebViewEnvironmentEntry create_environment = nullptr;
};

// The installed runtime's folder: the value EBWebView under the EdgeUpdate
// client state of the stable, beta, dev and canary channels, in the 32-bit
// registry view, machine-wide first, then the user's. None when no channel
// names a folder.
std::optional<std::wstring> installed_runtime_folder();

// The library inside a runtime folder.
std::wstring runtime_library(const std::wstring& folder);

// Finds the runtime and loads its library; on failure, the sentence that
// says which of the three steps failed (no runtime, no library, no entry
// point) in `error`. The library stays loaded for the life of the process:
// web-view objects hold code of it.
std::optional<WebViewRuntime> load_webview_runtime(std::string& error);

// "the system's words (HRESULT 0x80070005)" for a failed call.
std::string hresult_text(HRESULT result);

}  // namespace kestrune::fw::win32_backend
