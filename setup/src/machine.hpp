// What the setup engine asks of Windows, apart from plain file work: where
// the system's folders are, the registry (through the Win32 registry API, in
// the 64-bit view, so that every name reads and writes whole whatever the
// console's code page), whether this very program is an app's registered
// uninstaller, whether an app is running (through tasklist.exe), and whether
// a process still runs.
//
// Free functions that keep no state and take no locks: any thread may call
// any of them at any time, several at once. A task query starts its own
// child process and blocks its caller until that child ends; nothing is
// cached. None of them reports a failure as an error: a failure reads as an
// absent value, false, or nothing at all.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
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
// With `apps`, also refused when a packed app's files would not fit within
// Windows' classic path limit below it.
FolderCheck check_folder(std::string_view folder, std::span<const FolderFit> apps = {});

// --- Registry, through the registry API ---------------------------------

// Key texts begin with HKLM, HKCU, HKCR or HKU (or their long names); every
// key is opened in the 64-bit view.
//
// A REG_SZ or REG_EXPAND_SZ value as stored (an expandable one not
// expanded); none when the key or value is missing, of another type, or
// cannot be read.
std::optional<std::string> reg_read_value(std::string_view key, std::string_view name);
// Writes a REG_SZ value, making the key when needed; failures go unreported.
void reg_set_value(std::string_view key, std::string_view name, std::string_view value);
// Deletes a key with its values and subkeys; failures go unreported.
void reg_delete_key(std::string_view key);

// Whether two absolute paths open the same file or folder once Windows has
// made full paths of them (full_path_text), letter case aside.
bool same_full_path(std::string_view a, std::string_view b);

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
// starts this very program: names its path, quoted or not, as the command,
// the two compared as full paths. Every key right under the Uninstall root
// is read. False when the program's own path cannot be had or the root
// cannot be listed.
bool is_registered_uninstaller();

// Whether a process with this image name (kestrune-reader.exe) runs, letter
// case aside, by the system folder's tasklist.exe; false when it would not
// start, so an app counts as closed when Windows cannot tell.
bool app_running(std::string_view exe);

}  // namespace kestrune::setup
