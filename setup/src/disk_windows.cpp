#include <windows.h>

#include "disk.hpp"
#include "wide_text.hpp"

namespace kestrune::setup {

namespace {

SystemError last_error() {
  const DWORD code = GetLastError();
  return SystemError{code, system_error_text(code)};
}

}  // namespace

std::filesystem::path path_from_utf8(std::string_view text) {
  const std::u16string wide = utf16_from_utf8(text);
  return std::filesystem::path(std::wstring(wide.begin(), wide.end()));
}

std::string path_text(const std::filesystem::path& path) { return utf8_from_utf16(path.u16string()); }

std::optional<SystemError> write_bytes(const std::filesystem::path& path, ByteView bytes) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return last_error();
  // WriteFile takes at most 4 GiB less one byte a call.
  const std::uint8_t* at = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    const DWORD chunk = left > 0x40000000u ? 0x40000000u : static_cast<DWORD>(left);
    DWORD written = 0;
    if (!WriteFile(file, at, chunk, &written, nullptr) || written == 0) {
      const SystemError error = last_error();
      CloseHandle(file);
      return error;
    }
    at += written;
    left -= written;
  }
  if (!CloseHandle(file)) return last_error();
  return std::nullopt;
}

std::optional<SystemError> make_folders(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::create_directories(path, ec);
  if (!ec) return std::nullopt;
  // The library's error is a generic one; the system's words say more.
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) return std::nullopt;
  if (!CreateDirectoryW(path.c_str(), nullptr)) return last_error();
  return std::nullopt;
}

void delete_file(const std::filesystem::path& path) { DeleteFileW(path.c_str()); }

}  // namespace kestrune::setup
