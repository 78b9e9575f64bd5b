#include <windows.h>

#include "disk.hpp"
#include "kestrune/fw/windows_error.hpp"
#include "wide_text.hpp"

#include <vector>

namespace kestrune::setup {

namespace {

SystemError last_error() {
  const DWORD code = GetLastError();
  return SystemError{code, fw::os_error_text(code)};
}

}  // namespace

std::filesystem::path path_from_utf8(std::string_view text) { return std::filesystem::path(wide(text)); }

std::string path_text(const std::filesystem::path& path) { return utf8_from_utf16(path.u16string()); }

std::optional<SystemError> write_bytes(const std::filesystem::path& path, ByteView bytes) {
  // The name is made anew, never written through: a link there goes as the
  // link (a file it leads to elsewhere is left alone), and so does a file
  // with other names of its own (a hard link), which would take the bytes too.
  DeleteFileW(path.c_str());
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return last_error();
  // WriteFile takes at most 4 GiB less one byte a call.
  const std::uint8_t* at = bytes.data();
  std::size_t left = bytes.size();
  // A write that fails part-way (a full drive) takes its partial file away
  // again: a cut-off program left behind would look installed.
  auto give_up = [&](SystemError error) {
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
    DeleteFileW(path.c_str());
    return error;
  };
  while (left > 0) {
    const DWORD chunk = left > 0x40000000u ? 0x40000000u : static_cast<DWORD>(left);
    DWORD written = 0;
    if (!WriteFile(file, at, chunk, &written, nullptr)) return give_up(last_error());
    if (written == 0) return give_up(SystemError{ERROR_DISK_FULL, fw::os_error_text(ERROR_DISK_FULL)});
    at += written;
    left -= written;
  }
  // What the cache still holds must reach the disk before the file counts
  // as written: a full drive may only say so now.
  if (!FlushFileBuffers(file)) return give_up(last_error());
  if (!CloseHandle(file)) {
    file = INVALID_HANDLE_VALUE;
    return give_up(last_error());
  }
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

bool is_reparse_point(const std::filesystem::path& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

std::optional<SystemError> unlink_reparse_point(const std::filesystem::path& path) {
  // A link to a folder goes as a folder entry, a link to a file as a file.
  if (RemoveDirectoryW(path.c_str()) || DeleteFileW(path.c_str())) return std::nullopt;
  SystemError error = last_error();
  // What would not go as a file may have said more as a folder.
  if (!RemoveDirectoryW(path.c_str())) {
    const DWORD code = GetLastError();
    if (code != ERROR_DIRECTORY && code != ERROR_ACCESS_DENIED) error = SystemError{code, fw::os_error_text(code)};
  } else {
    return std::nullopt;
  }
  return error;
}

void remove_tree(const std::filesystem::path& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return;
  if (attributes & FILE_ATTRIBUTE_READONLY) SetFileAttributesW(path.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    DeleteFileW(path.c_str());
    return;
  }
  // A link or junction to a folder goes as the link: removing the directory
  // entry leaves its target and what the target holds alone.
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    unlink_reparse_point(path);
    return;
  }
  WIN32_FIND_DATAW found;
  const std::filesystem::path pattern = path / L"*";
  HANDLE search = FindFirstFileW(pattern.c_str(), &found);
  if (search != INVALID_HANDLE_VALUE) {
    std::vector<std::filesystem::path> entries;
    do {
      const std::wstring_view name(found.cFileName);
      if (name != L"." && name != L"..") entries.push_back(path / std::wstring(name));
    } while (FindNextFileW(search, &found));
    FindClose(search);
    for (const auto& entry : entries) remove_tree(entry);
  }
  RemoveDirectoryW(path.c_str());
}

std::optional<std::uint64_t> free_bytes(std::string_view folder) {
  if (folder.size() < 2 || folder[1] != ':') return std::nullopt;
  const std::filesystem::path root = path_from_utf8(std::string(folder.substr(0, 2)) + "\\");
  ULARGE_INTEGER available{};
  if (!GetDiskFreeSpaceExW(root.c_str(), &available, nullptr, nullptr)) return std::nullopt;
  return available.QuadPart;
}

}  // namespace kestrune::setup
