// What the reader asks of Windows. Paths travel as UTF-8 through the reader
// and meet Windows here, as UTF-16, only through the wide API.
#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "kestrune/fw/command_line.hpp"
#include "kestrune/fw/wide_text.hpp"
#include "kestrune/fw/windows_error.hpp"
#include "kestrune/fw/windows_handle.hpp"
#include "platform.hpp"

namespace kestrune::platform {
namespace {

using fw::utf8;
using fw::wide;
using Handle = fw::UniqueHandle;

// The file or folder itself, opened with no read or write access (only its
// metadata is wanted) and without keeping others out of it. Links and
// junctions are followed. None when it does not exist or cannot be reached.
Handle open_for_metadata(const std::string& path) {
  if (path.empty() || path.find('\0') != std::string::npos) return {};
  return Handle(CreateFileW(wide(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
}

// 1970-01-01 00:00:00 UTC in the 100-nanosecond intervals since 1601-01-01
// in which Windows counts file times.
constexpr std::uint64_t kUnixEpochInFileTime = 116444736000000000ull;

}  // namespace

std::optional<std::string> roaming_app_data() {
  PWSTR folder = nullptr;
  const HRESULT hr = SHGetKnownFolderPath(FOLDERID_RoamingAppData, KF_FLAG_DEFAULT, nullptr, &folder);
  std::unique_ptr<wchar_t, decltype(&CoTaskMemFree)> owned(folder, &CoTaskMemFree);
  if (FAILED(hr) || !folder) return std::nullopt;
  return utf8(folder);
}

std::optional<std::string> canonical_path(const std::string& path) {
  const Handle file = open_for_metadata(path);
  if (!file) return std::nullopt;
  std::vector<wchar_t> buf(MAX_PATH + 1);
  for (;;) {
    const DWORD n = GetFinalPathNameByHandleW(file.get(), buf.data(), static_cast<DWORD>(buf.size()),
                                              FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (n == 0) return std::nullopt;
    // Too small, the call answers the size it needs, its terminator counted.
    if (n < buf.size()) return utf8({buf.data(), n});
    buf.resize(n + 1);
  }
}

std::optional<std::string> own_program_path() {
  std::vector<wchar_t> buf(MAX_PATH + 1);
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return std::nullopt;
    // A name that fills the buffer may have been cut short.
    if (n < buf.size()) return utf8({buf.data(), n});
    if (buf.size() >= 32768) return std::nullopt;
    buf.resize(buf.size() * 2);
  }
}

std::optional<std::uint64_t> last_write_ms(const std::string& path) {
  const Handle file = open_for_metadata(path);
  if (!file) return std::nullopt;
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(file.get(), &info)) return std::nullopt;
  const std::uint64_t t = (static_cast<std::uint64_t>(info.ftLastWriteTime.dwHighDateTime) << 32) |
                          info.ftLastWriteTime.dwLowDateTime;
  if (t < kUnixEpochInFileTime) return std::nullopt;
  return (t - kUnixEpochInFileTime) / 10000u;
}

bool metadata_readable(const std::string& path) {
  const Handle file = open_for_metadata(path);
  BY_HANDLE_FILE_INFORMATION info{};
  return file && GetFileInformationByHandle(file.get(), &info);
}

std::optional<std::uintmax_t> plain_file_size(const std::string& path) {
  const Handle file = open_for_metadata(path);
  if (!file) return std::nullopt;
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(file.get(), &info)) return std::nullopt;
  if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return std::nullopt;
  if (GetFileType(file.get()) != FILE_TYPE_DISK) return std::nullopt;
  return (static_cast<std::uintmax_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
}

std::optional<std::string> read_file_start(const std::string& path, std::size_t limit) {
  if (path.empty() || path.find('\0') != std::string::npos) return std::nullopt;
  const Handle file(CreateFileW(wide(path).c_str(), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return std::nullopt;
  std::string text(limit, '\0');
  std::size_t have = 0;
  while (have < limit) {
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(limit - have, 1u << 20));
    DWORD got = 0;
    if (!ReadFile(file.get(), text.data() + have, want, &got, nullptr)) return std::nullopt;
    if (got == 0) break;
    have += got;
  }
  text.resize(have);
  return text;
}

std::string os_error_text(std::uint32_t code) { return fw::os_error_text(code); }

std::optional<std::string> open_with_desktop(const std::string& target) {
  // The system's own Windows folder's explorer.exe, never one found through
  // the working folder or PATH, nor the per-user Windows folder a terminal
  // server may give a program (GetWindowsDirectoryW's answer there).
  std::vector<wchar_t> folder(MAX_PATH + 1);
  const UINT n = GetSystemWindowsDirectoryW(folder.data(), static_cast<UINT>(folder.size()));
  if (n == 0 || n >= folder.size()) return os_error_text(GetLastError());
  const std::wstring program = std::wstring(folder.data(), n) + L"\\explorer.exe";
  std::wstring command_line = wide(fw::command_line(utf8(program), {target}));
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                      &process)) {
    return os_error_text(GetLastError());
  }
  // Nobody waits for the shell: its handles go at once.
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return std::nullopt;
}

}  // namespace kestrune::platform
