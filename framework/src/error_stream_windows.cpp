#include "kestrune/fw/error_stream.hpp"

#include <windows.h>
// winternl.h needs windows.h first.
#include <winternl.h>

#include <string>

namespace kestrune::fw {

namespace {

// The kernel's name of the object behind `handle`; empty when it has none
// or the system does not say.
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

bool error_stream_is_read() {
  const HANDLE errors = GetStdHandle(STD_ERROR_HANDLE);
  return errors != nullptr && errors != INVALID_HANDLE_VALUE && GetFileType(errors) != FILE_TYPE_UNKNOWN &&
         !null_device(errors);
}

}  // namespace kestrune::fw
