// What the setup engine asks of Windows, apart from plain file work: where
// the system's folders are, the registry (always through the system's own
// reg.exe, in the 64-bit view, its printout read as text), whether this very
// program is an app's registered uninstaller, and whether an app is running
// (through tasklist.exe).
//
// Free functions that keep no state and take no locks: any thread may call
// any of them at any time, several at once. Each registry or task query
// starts its own child process and blocks its caller until that child ends;
// nothing is cached. None of them reports a failure as an error: a failure
// reads as an absent value, false, or nothing at all.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "folders.hpp"

namespace kestrune::setup {

// --- Folders -----------------------------------------------------------

// The system folder, from GetSystemDirectoryW; C:\Windows\System32 when that
// fails or does not fit 259 units. Windows' own programs are started from it.
std::filesystem::path system_dir();
// The system folder's parent (C:\Windows when it has none): the folder no app
// may be installed in, and the home of explorer.exe.
std::filesystem::path windows_dir();
// "C:" or another drive letter and colon: the Windows folder's first two
// characters when the second is a colon, else "C:". Shortcuts live there.
std::string system_drive();
// The system drive followed by \Program Files, with no environment variable
// or known-folder query: where apps and the setup's work folder go.
std::filesystem::path program_files_dir();

// The install folder the user typed or picked, vetted against this
// machine's Windows folder: the cleaned folder, or the refusal to show.
FolderCheck check_folder(std::string_view folder);

// --- Registry, through reg.exe -----------------------------------------

// Runs the system folder's reg.exe with `args` and "/reg:64", without a
// console window: its standard output as UTF-8 (invalid bytes replaced), or
// none when it would not start or exited with a code other than 0.
std::optional<std::string> run_reg(const std::vector<std::string>& args);
// A REG_SZ or REG_EXPAND_SZ value as printed; none when the key or value is
// missing, of another type, or reg.exe fails.
std::optional<std::string> reg_read_value(std::string_view key, std::string_view name);
// Writes a REG_SZ value, making the key when needed; failures go unreported.
void reg_set_value(std::string_view key, std::string_view name, std::string_view value);
// Deletes a key with its values and subkeys; failures go unreported.
void reg_delete_key(std::string_view key);

// --- What Windows lists ----------------------------------------------

// What the Uninstall entry of an installed app says.
struct InstalledApp {
  std::string version;                          // DisplayVersion, never empty
  std::optional<std::filesystem::path> location;  // InstallLocation unquoted, never empty
};

// The app's Uninstall entry (`uninstall_key` of `product`): none when its
// DisplayVersion is missing or empty, as the app then counts as not installed.
std::optional<InstalledApp> read_installed(std::string_view product);

// Whether some Uninstall entry's UninstallString or QuietUninstallString
// starts this very program: names its path, quoted or not, as the command.
// False when the program's own path cannot be had or reg.exe fails.
bool is_registered_uninstaller();

// Whether a process with this image name (kestrune-reader.exe) runs, letter
// case aside, by the system folder's tasklist.exe; false when it would not
// start, so an app counts as closed when Windows cannot tell.
bool app_running(std::string_view exe);

}  // namespace kestrune::setup
