// The public face of the Windows backend: making the window system, and
// where a program's web view keeps its storage.
#include "kestrune/fw/win32.hpp"

#include <shlobj.h>
#include <winternl.h>

#include <string>

#include "com_objects.hpp"
#include "runtime_loader.hpp"
#include "kestrune/fw/wide_text.hpp"
#include "win32_window_system.hpp"

namespace kestrune::fw {

std::unique_ptr<WindowSystem> make_win32_window_system(std::string* error) {
  auto system = std::make_unique<win32_backend::Win32WindowSystem>();
  if (auto why = system->open()) {
    if (error) *error = *why;
    return nullptr;
  }
  return system;
}

std::optional<std::string> webview_runtime_fault() {
  std::string error;
  if (win32_backend::load_webview_runtime(error)) return std::nullopt;
  return error;
}

namespace {

// The name the system gives the object of `handle`; empty when it gives none.
std::wstring object_name(HANDLE handle) {
  alignas(UNICODE_STRING) unsigned char buffer[2048];
  ULONG size = 0;
  if (NtQueryObject(handle, static_cast<OBJECT_INFORMATION_CLASS>(1 /* ObjectNameInformation */), buffer,
                    sizeof buffer, &size) < 0) {
    return {};
  }
  const auto* name = reinterpret_cast<const UNICODE_STRING*>(buffer);
  if (!name->Buffer) return {};
  return std::wstring(name->Buffer, name->Length / sizeof(wchar_t));
}

// Whether `handle` leads to the null device (an error stream sent to NUL):
// a character device that is no console, and the one the system opens for
// NUL where it names both (Windows names it \Device\Null; Wine by the Unix
// device it stands for).
bool null_device(HANDLE handle) {
  DWORD mode = 0;
  if (GetFileType(handle) != FILE_TYPE_CHAR || GetConsoleMode(handle, &mode)) return false;
  const std::wstring name = object_name(handle);
  if (name.empty()) return true;
  const HANDLE null = CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                                  nullptr);
  if (null == INVALID_HANDLE_VALUE) return true;
  const std::wstring nul_name = object_name(null);
  CloseHandle(null);
  return nul_name.empty() || name == nul_name;
}

}  // namespace

void show_failed_start(std::string_view program, std::string_view sentence) {
  // The sentence goes to the error stream where there is one; where it
  // leads nowhere (none, or the null device) the person who started the
  // program sees it in a box.
  const HANDLE errors = GetStdHandle(STD_ERROR_HANDLE);
  if (errors != nullptr && errors != INVALID_HANDLE_VALUE && GetFileType(errors) != FILE_TYPE_UNKNOWN &&
      !null_device(errors)) {
    return;
  }
  MessageBoxW(nullptr, wide(sentence).c_str(), wide(program).c_str(), MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
}

std::string default_webview_folder(std::string_view identifier) {
  if (identifier.empty()) return {};
  win32_backend::CoTaskText local;
  if (FAILED(SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_CREATE, nullptr, local.out())) || !local.text) {
    return {};
  }
  return utf8(local.str()) + "\\" + std::string(identifier) + "\\webview";
}

}  // namespace kestrune::fw
