/*
 * Finds and loads the installed WebView2 runtime. Each channel's EBWebView folder is read from the
 * EdgeUpdate ClientState keys, machine-wide first and per-user after. A candidate is refused when
 * it is too old, or, in an elevated process, when the user's registry names it or it lies outside
 * Program Files. The first candidate left is loaded. Elevation comes from the process token, and
 * an elevated process drops its WEBVIEW2_ environment variables before choosing. The caller gets
 * the library's path and its environment-creating entry point, or an error text saying why none
 * could be used.
 */
#include "runtime_loader.hpp"

#include <shlobj.h>

#include <array>
#include <cwchar>
#include <vector>

#include "kestrune/fw/wide_text.hpp"
#include "kestrune/fw/windows_error.hpp"
#include "kestrune/fw/windows_handle.hpp"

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
  // RRF_SUBKEY_WOW6432KEY reads the 32-bit registry view; RRF_RT_REG_SZ makes a value of any other
  // type fail the call.
  constexpr DWORD kFlags = RRF_RT_REG_SZ | RRF_SUBKEY_WOW6432KEY;
  DWORD size = 0;
  // This first call only asks for the size in bytes, terminator included.
  if (RegGetValueW(root, key.c_str(), name, kFlags, nullptr, nullptr, &size) != ERROR_SUCCESS) return std::nullopt;
  // One spare character beyond the reported size: 10 bytes give a buffer of 6 characters, all
  // zero, so the text stays terminated.
  std::vector<wchar_t> buffer(size / sizeof(wchar_t) + 1, L'\0');
  size = static_cast<DWORD>(buffer.size() * sizeof(wchar_t));
  if (RegGetValueW(root, key.c_str(), name, kFlags, nullptr, buffer.data(), &size) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  // The text ends at its first null, so an embedded null cuts it short.
  std::wstring text(buffer.data());
  if (text.empty()) return std::nullopt;
  return text;
}

}  // namespace

// Order matters: machine-wide channels from stable to canary, then per-user ones, and
// load_webview_runtime takes the first candidate it does not refuse.
std::vector<RuntimeFolder> installed_runtime_folders(bool elevated) {
  std::vector<RuntimeFolder> found;
  for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
    const bool per_user = root == HKEY_CURRENT_USER;
    // An elevated process stops before the user's hive, so it never gathers per-user candidates.
    if (per_user && elevated) break;
    for (const wchar_t* channel : kChannels) {
      if (auto folder = registry_text(root, std::wstring(kClientState) + channel, L"EBWebView")) {
        found.push_back({std::move(*folder), per_user});
      }
    }
  }
  return found;
}

namespace {

// "86.0.616.0" as numbers; none unless it is four numbers between dots.
std::optional<std::array<unsigned long, 4>> version_of(const std::wstring& text) {
  std::array<unsigned long, 4> parts{};
  std::size_t at = 0;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) {
      if (at >= text.size() || text[at] != L'.') return std::nullopt;
      ++at;
    }
    const std::size_t start = at;
    unsigned long value = 0;
    // At most 9 digits a part, so the value fits even a 32-bit unsigned long. A tenth digit ends
    // the loop and then fails the dot check or the end check.
    while (at < text.size() && text[at] >= L'0' && text[at] <= L'9' && at - start < 9) {
      value = value * 10 + static_cast<unsigned long>(text[at] - L'0');
      ++at;
    }
    // A part without digits, as in "86..616.0", is refused.
    if (at == start) return std::nullopt;
    parts[i] = value;
  }
  if (at != text.size()) return std::nullopt;
  return parts;
}

// The folder made whole and without a trailing separator ("C:\a\..\b\" is
// "C:\b"); as given when the system cannot say.
std::wstring full_folder(const std::wstring& folder) {
  std::wstring path = folder;
  // With a size of 0 the call returns the length needed, terminator included. The second call
  // returns the length without it, so written < size shows the path fit.
  const DWORD size = GetFullPathNameW(folder.c_str(), 0, nullptr, nullptr);
  if (size > 0) {
    std::wstring full(size, L'\0');
    const DWORD written = GetFullPathNameW(folder.c_str(), size, full.data(), nullptr);
    if (written > 0 && written < size) path = full.substr(0, written);
  }
  while (path.size() > 3 && (path.back() == L'\\' || path.back() == L'/')) path.pop_back();
  return path;
}

bool same_text_ignoring_case(const std::wstring& a, const std::wstring& b) {
  return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(), static_cast<int>(b.size()), TRUE) ==
         CSTR_EQUAL;
}

// Whether `path` lies inside `folder` (not the folder itself).
bool inside(const std::wstring& path, const std::wstring& folder) {
  const std::wstring base = full_folder(folder);
  // The path must exceed the base by more than a separator, so the folder itself, or it with a
  // trailing "\", gives false.
  if (base.empty() || path.size() <= base.size() + 1) return false;
  // The separator check keeps "C:\Program FilesX\y" from counting as inside "C:\Program Files".
  const wchar_t separator = path[base.size()];
  return (separator == L'\\' || separator == L'/') && same_text_ignoring_case(path.substr(0, base.size()), base);
}

}  // namespace

std::optional<std::string> runtime_refusal(const RuntimeFolder& candidate, bool elevated,
                                           const std::vector<std::wstring>& program_files) {
  // The candidate is made whole first, so ".." parts cannot lead a path that starts under Program
  // Files out of it and still pass.
  const std::wstring folder = full_folder(candidate.folder);
  const std::string named = utf8(candidate.folder);
  if (elevated) {
    if (candidate.per_user) {
      return "the runtime at " + named + " is refused: the user's own registry names it, and this program runs "
             "elevated";
    }
    bool allowed = false;
    // The candidate is allowed when it lies inside any of the folders; with no folders named, an
    // elevated process refuses every candidate.
    for (const auto& root : program_files) allowed = allowed || inside(folder, root);
    if (!allowed) {
      return "the runtime at " + named + " is refused: it lies outside the Program Files folders, and this program "
             "runs elevated";
    }
  }
  const std::size_t slash = folder.find_last_of(L"\\/");
  const std::wstring last = slash == std::wstring::npos ? folder : folder.substr(slash + 1);
  const auto version = version_of(last);
  const auto oldest = version_of(kOldestRuntimeVersion);
  if (!version) return "the runtime at " + named + " is refused: its folder names no version";
  if (*version < *oldest) {
    return "the runtime at " + named + " is refused: version " + utf8(last) + " is older than " +
           utf8(kOldestRuntimeVersion) + ", the oldest this program can use";
  }
  return std::nullopt;
}

bool running_elevated() {
  UniqueHandle token;
  // A token that cannot be opened or read counts as not elevated.
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.out())) return false;
  TOKEN_ELEVATION elevation{};
  DWORD size = 0;
  return GetTokenInformation(token.get(), TokenElevation, &elevation, sizeof elevation, &size) &&
         elevation.TokenIsElevated;
}

// The prefix is compared without regard to case, so "webview2_x" counts as a runtime setting too.
bool runtime_setting(std::wstring_view name) {
  constexpr std::wstring_view kPrefix = L"WEBVIEW2_";
  return name.size() >= kPrefix.size() &&
         CompareStringOrdinal(name.data(), static_cast<int>(kPrefix.size()), kPrefix.data(),
                              static_cast<int>(kPrefix.size()), TRUE) == CSTR_EQUAL;
}

std::vector<std::wstring> remove_runtime_settings() {
  std::vector<std::wstring> names;
  if (wchar_t* block = GetEnvironmentStringsW()) {
    // The block holds null-terminated entries and ends with an empty one.
    for (const wchar_t* entry = block; *entry != L'\0'; entry += std::wcslen(entry) + 1) {
      // Names of the system's own ("=C:") begin with '='.
      const std::wstring_view text(entry);
      // The search for '=' starts at index 1, so the leading '=' of the system's names is not
      // taken for the end of the name.
      const std::size_t equals = text.find(L'=', 1);
      if (equals != std::wstring_view::npos && runtime_setting(text.substr(0, equals))) {
        names.emplace_back(text.substr(0, equals));
      }
    }
    FreeEnvironmentStringsW(block);
  }
  // Names are gathered first and removed only after the block is freed, so the block is not walked
  // while it changes.
  for (const auto& name : names) SetEnvironmentVariableW(name.c_str(), nullptr);
  return names;
}

std::vector<std::wstring> program_files_folders() {
  std::vector<std::wstring> folders;
  for (const KNOWNFOLDERID& id : {FOLDERID_ProgramFiles, FOLDERID_ProgramFilesX86}) {
    PWSTR path = nullptr;
    // A folder the system cannot name is left out. CoTaskMemFree runs either way and takes the
    // null that a failed call leaves.
    if (SUCCEEDED(SHGetKnownFolderPath(id, 0, nullptr, &path)) && path) folders.emplace_back(path);
    CoTaskMemFree(path);
  }
  return folders;
}

std::wstring runtime_library(const std::wstring& folder) {
  std::wstring path = folder;
  while (!path.empty() && (path.back() == L'\\' || path.back() == L'/')) path.pop_back();
  return path + L"\\EBWebView\\x64\\EmbeddedBrowserWebView.dll";
}

std::optional<WebViewRuntime> load_webview_runtime(std::string& error) {
  const bool elevated = running_elevated();
  // An unelevated process keeps them: they are its own user's settings for
  // its own web views.
  if (elevated) remove_runtime_settings();
  const auto candidates = installed_runtime_folders(elevated);
  if (candidates.empty()) {
    error = "the WebView2 runtime is not installed (no channel of it names a folder under "
            "Software\\Microsoft\\EdgeUpdate\\ClientState)";
    return std::nullopt;
  }
  const auto program_files = program_files_folders();
  const RuntimeFolder* chosen = nullptr;
  std::optional<std::string> first_refusal;
  // The first candidate without a refusal is used. When all are refused, the error quotes the
  // refusal of the earliest candidate in the search order.
  for (const auto& candidate : candidates) {
    auto refusal = runtime_refusal(candidate, elevated, program_files);
    if (!refusal) {
      chosen = &candidate;
      break;
    }
    if (!first_refusal) first_refusal = std::move(refusal);
  }
  if (!chosen) {
    error = "the WebView2 runtime cannot be used: " + *first_refusal;
    return std::nullopt;
  }
  WebViewRuntime runtime;
  runtime.library = runtime_library(chosen->folder);
  // The runtime's own libraries lie beside it: they are looked for there,
  // and then in the system's folder only.
  HMODULE module = LoadLibraryExW(runtime.library.c_str(), nullptr,
                                  LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (!module) {
    const DWORD code = GetLastError();
    error = "the WebView2 runtime's library " + utf8(runtime.library) + " could not be loaded: " +
            os_error_text(code);
    return std::nullopt;
  }
  FARPROC entry = GetProcAddress(module, kCreateWebViewEnvironmentEntryName);
  if (!entry) {
    // The library is freed only when it is unusable. On success it stays loaded, since
    // create_environment points into it.
    FreeLibrary(module);
    error = "the WebView2 runtime's library " + utf8(runtime.library) + " has no entry point " +
            kCreateWebViewEnvironmentEntryName;
    return std::nullopt;
  }
  // The cast goes through void*, since a FARPROC is converted to the entry's function type by that
  // route.
  runtime.create_environment = reinterpret_cast<CreateWebViewEnvironmentEntry>(reinterpret_cast<void*>(entry));
  return runtime;
}

}  // namespace kestrune::fw::win32_backend
