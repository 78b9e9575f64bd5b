#include "runtime_loader.hpp"

#include <array>
#include <cstdio>
#include <vector>

#include "kestrune/fw/wide_text.hpp"

namespace kestrune::fw::win32_backend {

namespace {

// The runtime's channels, in the order they are tried: stable, beta, dev,
// canary.
constexpr std::array<const wchar_t*, 4> kChannels = {
    L"{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}",
    L"{2CD8A007-E189-409D-A2C8-9AF4EF3C72AA}",
    L"{0D50BFEC-CD6A-4F9A-964C-C7416E3ACB10}",
    L"{65C35B14-6C1D-4122-AC46-7148CC9D6497}",
};

constexpr wchar_t kClientState[] = L"Software\\Microsoft\\EdgeUpdate\\ClientState\\";

// A REG_SZ value of the 32-bit view; none when the key or value is missing,
// of another type, or empty.
std::optional<std::wstring> registry_text(HKEY root, const std::wstring& key, const wchar_t* name) {
  constexpr DWORD kFlags = RRF_RT_REG_SZ | RRF_SUBKEY_WOW6432KEY;
  DWORD size = 0;
  if (RegGetValueW(root, key.c_str(), name, kFlags, nullptr, nullptr, &size) != ERROR_SUCCESS) return std::nullopt;
  std::vector<wchar_t> buffer(size / sizeof(wchar_t) + 1, L'\0');
  size = static_cast<DWORD>(buffer.size() * sizeof(wchar_t));
  if (RegGetValueW(root, key.c_str(), name, kFlags, nullptr, buffer.data(), &size) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  std::wstring text(buffer.data());
  if (text.empty()) return std::nullopt;
  return text;
}

std::string system_message(DWORD code) {
  wchar_t* buffer = nullptr;
  const DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
      reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring text = n && buffer ? std::wstring(buffer, n) : std::wstring();
  if (buffer) LocalFree(buffer);
  while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ' ||
                           text.back() == L'.')) {
    text.pop_back();
  }
  return utf8(text);
}

}  // namespace

std::string hresult_text(HRESULT result) {
  char code[16];
  std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(result));
  std::string words = system_message(static_cast<DWORD>(result));
  if (words.empty()) words = "an error of the system web view";
  return words + " (HRESULT " + code + ")";
}

std::optional<std::wstring> installed_runtime_folder() {
  for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
    for (const wchar_t* channel : kChannels) {
      if (auto folder = registry_text(root, std::wstring(kClientState) + channel, L"EBWebView")) return folder;
    }
  }
  return std::nullopt;
}

std::wstring runtime_library(const std::wstring& folder) {
  std::wstring path = folder;
  while (!path.empty() && (path.back() == L'\\' || path.back() == L'/')) path.pop_back();
  return path + L"\\EBWebView\\x64\\EmbeddedBrowserWebView.dll";
}

std::optional<WebViewRuntime> load_webview_runtime(std::string& error) {
  const auto folder = installed_runtime_folder();
  if (!folder) {
    error = "the WebView2 runtime is not installed (no channel of it names a folder under "
            "Software\\Microsoft\\EdgeUpdate\\ClientState)";
    return std::nullopt;
  }
  WebViewRuntime runtime;
  runtime.library = runtime_library(*folder);
  // The runtime's own libraries lie beside it: they are looked for there.
  HMODULE module = LoadLibraryExW(runtime.library.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (!module) {
    const DWORD code = GetLastError();
    error = "the WebView2 runtime's library " + utf8(runtime.library) + " could not be loaded: " +
            system_message(code) + " (os error " + std::to_string(code) + ")";
    return std::nullopt;
  }
  FARPROC entry = GetProcAddress(module, kCreateWebViewEnvironmentEntryName);
  if (!entry) {
    FreeLibrary(module);
    error = "the WebView2 runtime's library " + utf8(runtime.library) + " has no entry point " +
            kCreateWebViewEnvironmentEntryName;
    return std::nullopt;
  }
  runtime.create_environment = reinterpret_cast<CreateWebViewEnvironmentEntry>(reinterpret_cast<void*>(entry));
  return runtime;
}

}  // namespace kestrune::fw::win32_backend
