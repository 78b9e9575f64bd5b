#include <windows.h>

#include <sddl.h>

#include "disk.hpp"
#include "folder_security.hpp"
#include "install_rules.hpp"
#include "kestrune/fw/error_stream.hpp"
#include "kestrune/fw/windows_error.hpp"
#include "machine.hpp"
#include "machine_work.hpp"
#include "wide_text.hpp"

namespace kestrune::setup {

namespace fs = std::filesystem;

namespace {

fs::path lock_folder() { return program_files_dir() / path_from_utf8(kWorkFolderParent); }

}  // namespace

fs::path MachineWork::lock_path() { return lock_folder() / path_from_utf8(kMachineWorkFile); }

MachineWork::MachineWork(HANDLE file, fs::path folder, bool abandoned)
    : file_(file), folder_(std::move(folder)), abandoned_(abandoned) {}

MachineWork::MachineWork(MachineWork&& other) noexcept
    : file_(std::move(other.file_)), folder_(std::move(other.folder_)), abandoned_(other.abandoned_) {
  other.folder_.clear();
}

std::variant<MachineWork, std::string> MachineWork::take() {
  const fs::path folder = lock_folder();
  const fs::path lock = folder / path_from_utf8(kMachineWorkFile);
  // The file is made with a list of its own: administrators and SYSTEM
  // alone may open it, so no other user can hold it open and keep every run
  // waiting, whatever the folder lets them read.
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(wide(kLockFileSddl).c_str(), SDDL_REVISION_1,
                                                            &descriptor, nullptr)) {
    return lock_failed_sentence(fw::os_error_text(GetLastError()));
  }
  struct FreeDescriptor {
    PSECURITY_DESCRIPTOR descriptor;
    ~FreeDescriptor() { LocalFree(descriptor); }
  } free_descriptor{descriptor};
  SECURITY_ATTRIBUTES own_list{sizeof own_list, descriptor, FALSE};
  bool abandoned = false;
  // Another run that ends may take the empty folder away between its making
  // and the opening of the file, or make the file anew between its going and
  // its making here: a few tries.
  DWORD code = ERROR_SUCCESS;
  for (int attempt = 0; attempt < 5; ++attempt) {
    // A link or junction in the folder's place leads where others may
    // write: the link goes, and the folder is made for real.
    if (is_reparse_point(folder)) {
      if (const auto error = unlink_reparse_point(folder)) return lock_failed_sentence(error->text);
    }
    if (const auto error = make_folders(folder)) return lock_failed_sentence(error->text);
    // Opened, or made, for this run alone: no sharing at all, so while a run
    // holds it every other open fails with a sharing violation. A link in the
    // file's place is opened as the link itself, never followed.
    HANDLE file = CreateFileW(lock.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, 0, &own_list, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    code = GetLastError();
    if (file == INVALID_HANDLE_VALUE) {
      if (code == ERROR_SHARING_VIOLATION) return std::string(kAlreadyAtWork);
      if (code != ERROR_PATH_NOT_FOUND && code != ERROR_FILE_NOT_FOUND) break;
      continue;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(file, &info)) {
      code = GetLastError();
      CloseHandle(file);
      return lock_failed_sentence(fw::os_error_text(code));
    }
    if (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) {
      CloseHandle(file);
      return lock_failed_sentence(fw::os_error_text(ERROR_CANT_ACCESS_FILE));
    }
    if (code != ERROR_ALREADY_EXISTS) return MachineWork(file, folder, abandoned);
    // Left by a run that was cut off, the file keeps the list it was made
    // with, which may let others open it: it goes, and is made anew with the
    // hold's own list.
    abandoned = true;
    FILE_DISPOSITION_INFO dispose{};
    dispose.DeleteFile = TRUE;
    const bool marked = SetFileInformationByHandle(file, FileDispositionInfo, &dispose, sizeof dispose);
    code = GetLastError();
    CloseHandle(file);
    if (!marked) return lock_failed_sentence(fw::os_error_text(code));
    file = CreateFileW(lock.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, 0, &own_list, CREATE_NEW,
                       FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file != INVALID_HANDLE_VALUE) return MachineWork(file, folder, abandoned);
    code = GetLastError();
    // Another run made it meanwhile: the next try finds it held.
    if (code != ERROR_FILE_EXISTS && code != ERROR_ALREADY_EXISTS && code != ERROR_PATH_NOT_FOUND) break;
  }
  return lock_failed_sentence(fw::os_error_text(code));
}

MachineWork::~MachineWork() {
  if (!file_) return;
  // Marked for deletion while still held, so it goes as the handle closes
  // and no other run can ever find it left over from a run that ended well.
  FILE_DISPOSITION_INFO dispose{};
  dispose.DeleteFile = TRUE;
  SetFileInformationByHandle(file_.get(), FileDispositionInfo, &dispose, sizeof dispose);
  file_.reset();
  if (!folder_.empty()) RemoveDirectoryW(folder_.c_str());
}

void tell_without_window(std::string_view sentence, bool quiet) {
  // An error stream that leads to the null device reaches nobody: the
  // sentence is shown in a box as where there is none.
  if (fw::error_stream_is_read()) {
    const HANDLE errors = GetStdHandle(STD_ERROR_HANDLE);
    const std::string line = std::string(sentence) + "\n";
    DWORD written = 0;
    WriteFile(errors, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
    return;
  }
  if (quiet) return;
  MessageBoxW(nullptr, wide(sentence).c_str(), L"Kestrune Setup", MB_OK | MB_ICONWARNING | MB_SETFOREGROUND);
}

}  // namespace kestrune::setup
