/*
 * Carries out on Windows what plan_recovery decides: move_file renames with retries while another
 * program briefly holds a file, let_go deletes a file or queues it for deletion when Windows next
 * starts, and replace_file swaps one file in through its staged and set-aside names.
 * recover_update checks each name on disk for plan_recovery, then runs the steps in their order
 * and stops at the first put_back or mark it cannot do. end_abandoned_work terminates processes
 * started from unheld run folders or from an app's uninstaller. hold_own_program keeps a handle on
 * the running program's file so that own_program_now can find it again after it was moved aside.
 */
#include <windows.h>

#include <tlhelp32.h>

#include "install_rules.hpp"
#include "kestrune/fw/windows_error.hpp"
#include "machine.hpp"
#include "removal_rules.hpp"
#include "update.hpp"
#include "wide_text.hpp"

#include <algorithm>
#include <cwctype>

namespace kestrune::setup {

namespace fs = std::filesystem;

namespace {

SystemError error_of(DWORD code) { return SystemError{code, fw::os_error_text(code)}; }

bool present_on_disk(const fs::path& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

}  // namespace

// Up to 20 tries, 100 ms apart, about two seconds in all, and only while the error is a sharing,
// lock or access-denied one, which a short hold by another program gives; any other error returns
// at once. Success is nullopt, failure the last error seen.
std::optional<SystemError> move_file(const fs::path& from, const fs::path& to, bool replace) {
  const DWORD flags = MOVEFILE_WRITE_THROUGH | (replace ? MOVEFILE_REPLACE_EXISTING : 0);
  DWORD code = 0;
  for (int attempt = 0; attempt < 20; ++attempt) {
    if (MoveFileExW(from.c_str(), to.c_str(), flags)) return std::nullopt;
    code = GetLastError();
    if (code != ERROR_SHARING_VIOLATION && code != ERROR_ACCESS_DENIED && code != ERROR_LOCK_VIOLATION) break;
    Sleep(100);
  }
  return error_of(code);
}

// True when the file is gone, whether deleted now or never there. Otherwise the delete is queued
// for the next start of Windows and false tells the caller the file is held for now.
bool let_go(const fs::path& path) {
  if (DeleteFileW(path.c_str()) || !present_on_disk(path)) return true;
  MoveFileExW(path.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
  return false;
}

namespace {

// Whether anything the package set aside is still in the folder.
bool set_aside_left(const fs::path& folder) {
  for (const SwappedFile& file : kPackageFiles) {
    if (present_on_disk(folder / path_from_utf8(file.set_aside))) return true;
  }
  return false;
}

}  // namespace

// A missing folder, or a file where the folder should be, gives a Recovery with nothing done.
// Because the plan puts every put_back before any remove, a put_back that fails returns before
// anything set aside is deleted.
Recovery recover_update(const fs::path& folder, bool new_version_listed) {
  Recovery result;
  const DWORD attributes = GetFileAttributesW(folder.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) return result;
  const RecoveryPlan plan = plan_recovery(
      [&](std::string_view name) { return present_on_disk(folder / path_from_utf8(name)); }, new_version_listed);
  result.package_left = plan.package_left;
  for (const RecoveryStep& step : plan.steps) {
    const fs::path from = folder / path_from_utf8(step.from);
    switch (step.kind) {
      case RecoveryStep::Kind::put_back:
        if (auto error = move_file(from, folder / path_from_utf8(step.to), true)) {
          // Nothing more is deleted: what stays set aside is all that is left
          // of the version before.
          result.error = std::move(error);
          return result;
        }
        break;
      case RecoveryStep::Kind::write_mark:
        // Without the mark, nothing set aside may go: a file that could not
        // go yet would be put back over the new one by the next run.
        if (auto error = write_bytes(from, ByteView())) {
          result.error = std::move(error);
          return result;
        }
        result.marked = true;
        break;
      case RecoveryStep::Kind::remove:
        // Only the bare name is kept, as the plan gives it, not the full path.
        if (!let_go(from)) result.held.push_back(step.from);
        break;
      case RecoveryStep::Kind::remove_mark:
        // A set-aside file that is held stays present until Windows restarts, so the mark stays
        // with it; the next run then finds the mark and finishes the update instead of putting
        // that file back.
        if (!set_aside_left(folder)) let_go(from);
        break;
    }
  }
  // Set only once every step ran; an early return leaves it as Recovery was constructed.
  result.recovered = plan.recovered;
  return result;
}

// Plain files directly in the folder whose names is_own_leftover accepts, at any case; a missing
// or unreadable folder gives an empty list.
std::vector<fs::path> own_leftovers(const fs::path& folder) {
  std::vector<fs::path> found;
  WIN32_FIND_DATAW entry;
  HANDLE search = FindFirstFileW((folder / L"*").c_str(), &entry);
  if (search == INVALID_HANDLE_VALUE) return found;
  do {
    if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
    const std::wstring name(entry.cFileName);
    if (is_own_leftover(path_text(fs::path(name)))) found.push_back(folder / name);
  } while (FindNextFileW(search, &entry));
  FindClose(search);
  return found;
}

// The mark is set aside and tried only after every other leftover, and goes only when nothing set
// aside remains, by the same rule recover_update keeps.
std::vector<std::string> let_go_leftovers(const fs::path& folder) {
  std::vector<std::string> held;
  std::optional<fs::path> mark;
  const std::wstring mark_name = path_from_utf8(kUpdateCommitted).wstring();
  for (const fs::path& leftover : own_leftovers(folder)) {
    if (CompareStringOrdinal(leftover.filename().c_str(), -1, mark_name.c_str(), -1, TRUE) == CSTR_EQUAL) {
      mark = leftover;
      continue;
    }
    if (!let_go(leftover)) held.push_back(path_text(leftover.filename()));
  }
  if (mark && !set_aside_left(folder)) let_go(*mark);
  return held;
}

// Writes the new bytes under the staged name, moves the current file aside, then moves the staged
// file in. A failed move aside deletes the staged file; a failed move in first moves the old file
// back. The old file is let go at the end and may stay until Windows restarts.
std::optional<SystemError> replace_file(const fs::path& folder, const SwappedFile& names, ByteView bytes) {
  const fs::path final_path = folder / path_from_utf8(names.name);
  const fs::path staged = folder / path_from_utf8(names.staged);
  const fs::path old = folder / path_from_utf8(names.set_aside);
  if (auto error = write_bytes(staged, bytes)) return error;
  // An old file left aside by an earlier run that could not delete it yet.
  if (present_on_disk(old)) let_go(old);
  const bool had_one = present_on_disk(final_path);
  if (had_one) {
    // Without replace: if the earlier set-aside file was held and could not go, this move fails
    // and the file in place is left as it was.
    if (auto error = move_file(final_path, old, false)) {
      DeleteFileW(staged.c_str());
      return error;
    }
  }
  if (auto error = move_file(staged, final_path, true)) {
    if (had_one) move_file(old, final_path, true);
    DeleteFileW(staged.c_str());
    return error;
  }
  if (had_one) let_go(old);
  return std::nullopt;
}

// --- What a run that ended abnormally left working -------------------------

namespace {

std::wstring lower(std::wstring text) {
  for (wchar_t& c : text) c = static_cast<wchar_t>(std::towlower(c));
  return text;
}

// Whether a live run holds a run folder's lock file.
bool run_folder_held(const fs::path& folder) {
  // The lock is opened with no sharing, so success means no live run has it open. Only a sharing
  // violation counts as held; any other failure, a missing lock file among them, counts as free.
  HANDLE file = CreateFileW((folder / L"run.lock").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                            FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file != INVALID_HANDLE_VALUE) {
    CloseHandle(file);
    return false;
  }
  return GetLastError() == ERROR_SHARING_VIOLATION;
}

// The run folders no live run holds, each with a trailing separator, in
// lower case, so that a program's path is compared by its start.
std::vector<std::wstring> abandoned_run_folders() {
  // Only real directories, no reparse points, are candidates; stale_work_folders picks among them,
  // given this process's id and the held check.
  const fs::path base = program_files_dir() / path_from_utf8(kWorkFolderParent);
  std::vector<std::string> names;
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW((base / L"*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return {};
  do {
    if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) continue;
    if (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) continue;
    names.push_back(path_text(fs::path(std::wstring(found.cFileName))));
  } while (FindNextFileW(search, &found));
  FindClose(search);
  std::vector<std::wstring> folders;
  const auto held = [&](const std::string& name) { return run_folder_held(base / path_from_utf8(name)); };
  for (const std::string& name : stale_work_folders(names, GetCurrentProcessId(), held)) {
    // The trailing separator keeps a folder from matching a longer sibling: "...\run1\" is not a
    // prefix of "...\run10\x.exe".
    folders.push_back(lower((base / path_from_utf8(name)).wstring() + L"\\"));
  }
  return folders;
}

std::optional<std::wstring> image_of(HANDLE process) {
  // 32768 wide characters holds the longest extended path; the size returned excludes the
  // terminator, so resize trims the buffer to the name.
  std::wstring buffer(32768, L'\0');
  DWORD size = static_cast<DWORD>(buffer.size());
  if (!QueryFullProcessImageNameW(process, 0, buffer.data(), &size)) return std::nullopt;
  buffer.resize(size);
  return buffer;
}

}  // namespace

// A process is ended when its image lies under an abandoned run folder or equals one of the given
// folders' uninstallers by same_full_path. Processes that cannot be opened, or whose image cannot
// be read, are left alone. The result counts the processes terminated.
std::size_t end_abandoned_work(const std::vector<fs::path>& app_folders) {
  const std::vector<std::wstring> run_folders = abandoned_run_folders();
  std::vector<std::string> uninstallers;
  for (const fs::path& folder : app_folders) uninstallers.push_back(path_text(folder / path_from_utf8(kUninstallerFile)));

  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return 0;
  std::vector<HANDLE> ended;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  const DWORD own = GetCurrentProcessId();
  for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
    if (entry.th32ProcessID == own || entry.th32ProcessID == 0) continue;
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_TERMINATE | SYNCHRONIZE, FALSE,
                                 entry.th32ProcessID);
    if (!process) continue;
    const std::optional<std::wstring> image = image_of(process);
    bool left = false;
    if (image) {
      const std::wstring lowered = lower(*image);
      for (const std::wstring& folder : run_folders) left = left || lowered.starts_with(folder);
      const std::string text = path_text(fs::path(*image));
      for (const std::string& uninstaller : uninstallers) left = left || same_full_path(text, uninstaller);
    }
    // Ended processes keep their handles open so that they can be waited on below.
    if (left && TerminateProcess(process, 1)) {
      ended.push_back(process);
    } else {
      CloseHandle(process);
    }
  }
  CloseHandle(snapshot);
  // Their files and folders are free only once they are gone.
  for (HANDLE process : ended) {
    // At most 30 seconds for each; one still running after that is counted all the same.
    WaitForSingleObject(process, 30000);
    CloseHandle(process);
  }
  return ended.size();
}

// --- The running program's own file ----------------------------------------

namespace {

// A function-local static, so the handle lasts for the whole process; INVALID_HANDLE_VALUE means
// nothing is held yet.
HANDLE& own_file() {
  static HANDLE file = INVALID_HANDLE_VALUE;
  return file;
}

std::optional<std::pair<DWORD, std::uint64_t>> identity(HANDLE file) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(file, &info)) return std::nullopt;
  // The volume serial number and the 64-bit file index name the same file across a rename within
  // that volume.
  return std::pair{info.dwVolumeSerialNumber, (std::uint64_t(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

std::optional<std::pair<DWORD, std::uint64_t>> identity(const fs::path& path) {
  HANDLE file = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return std::nullopt;
  auto id = identity(file);
  CloseHandle(file);
  return id;
}

}  // namespace

// Opened once, with every kind of sharing, so the file can still be renamed while the handle
// follows it wherever it moves. A path that fills the buffer or fails to read leaves nothing held.
void hold_own_program() {
  if (own_file() != INVALID_HANDLE_VALUE) return;
  wchar_t buffer[32768];
  const DWORD n = GetModuleFileNameW(nullptr, buffer, 32768);
  if (n == 0 || n >= 32768) return;
  own_file() = CreateFileW(buffer, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, 0, nullptr);
}

// Returns `program` unchanged when nothing is held, either identity cannot be read, or the same
// file still stands there. Otherwise it looks under the set-aside remover name in the same folder,
// and gives an empty path when the program is in neither place.
std::filesystem::path own_program_now(const fs::path& program) {
  if (own_file() == INVALID_HANDLE_VALUE) return program;
  const auto mine = identity(own_file());
  if (!mine) return program;
  const auto there = identity(program);
  if (!there || *there == *mine) return program;
  // Another file stands where this program stood: an install moved this one
  // aside to put its new remover there.
  const fs::path aside = program.parent_path() / path_from_utf8(kRemoverSwap.set_aside);
  if (identity(aside) == mine) return aside;
  return {};
}

}  // namespace kestrune::setup
