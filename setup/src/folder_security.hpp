// Who may change an app's folder. The setup and the remover run elevated: a
// program they run from a folder that other users can write to would run
// with an administrator's rights whatever those users put there. Program
// Files lets only administrators write; a folder elsewhere (a second
// drive's root lets every user change what is made below it) is given an
// access list of its own before the installer package writes anything into
// it, and the remover runs no uninstaller from a folder that others can
// write to.
#pragma once

#ifdef _WIN32
#include <windows.h>
#endif

#include <cstdint>
#include <filesystem>
#include <optional>
#include <variant>
#include <string>
#include <string_view>
#include <vector>

namespace kestrune::setup {

// Whether an app's folder lies outside every Program Files folder given
// (full paths; letters compared without regard to case, either slash a
// separator), and so needs an access list of its own.
bool needs_protected_acl(std::string_view folder, const std::vector<std::string>& program_files);

// The access list given to such a folder, as Windows writes one (SDDL): the
// Administrators group its owner, Administrators and SYSTEM full control,
// Users read and execute, inherited by everything in it, and nothing
// inherited from the folders above it.
inline constexpr std::string_view kProtectedFolderSddl =
    "O:BAD:PAI(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)(A;OICI;0x1200a9;;;BU)";

// One entry of an access list, as far as the rule below reads it.
struct AccessEntry {
  bool allow = true;          // an allowing entry (a denying one never grants)
  bool inherit_only = false;  // applies only to what is made inside, not the folder itself
  std::uint32_t mask = 0;     // the rights it grants
  std::string sid;            // whom, as "S-1-5-32-544"
};

// A folder's or file's owner and access list; no list at all lets everyone
// do everything.
struct Security {
  std::string owner;
  std::optional<std::vector<AccessEntry>> dacl;
};

// Whether anyone but `trusted` can change what the folder holds: an owner
// outside them (an owner may always rewrite the list), no list at all, or an
// allowing entry that applies to the folder itself and grants a right that
// writes, deletes or rewrites the list or the owner to someone outside them.
bool others_can_write(const Security& security, const std::vector<std::string>& trusted);

// The administrators' own: the Administrators group, SYSTEM and the
// TrustedInstaller service. The remover adds the administrator it runs as.
std::vector<std::string> administrators_sids();

std::string untrusted_folder_sentence(std::string_view name, std::string_view dir);
std::string protect_failed_sentence(std::string_view name, std::string_view err);

// The sentences of an install that stops before anything is written into a
// folder outside Program Files that cannot be made safe: the folder, or a
// folder above it, is a link to another place; it cannot be closed to other
// users; or a link or an entry under a name of the app's own cannot be
// taken out of it. {err} is the system's own description.
std::string linked_folder_sentence(std::string_view name, std::string_view dir);
std::string unsafe_folder_sentence(std::string_view name, std::string_view dir, std::string_view err);
std::string planted_entry_sentence(std::string_view name, std::string_view entry, std::string_view err);
// What is said of an entry that leads to a file elsewhere.
inline constexpr std::string_view kLeadsElsewhere = "It leads to a file elsewhere.";

// Which entries of an app's folder go before the elevated work in it
// begins: every link, junction or other reparse point, whatever its name
// (whatever it leads to, it is never the app's own); and, when other users
// could change the folder until now, every entry under a name the package
// or the setup writes and moves (`~reader.new` and the like), which may be
// theirs. In a folder that was closed to them those are what an update cut
// off left, and the next run needs them to finish or undo it.
struct FolderEntry {
  std::string name;
  bool reparse_point = false;
};
std::vector<std::string> entries_to_clear(const std::vector<FolderEntry>& entries, bool others_could_write);

// The access list of the one-run hold's lock file, as Windows writes one:
// the Administrators group its owner, Administrators and SYSTEM full
// control, no one else anything, nothing inherited. A file that any user may
// read could be held open by any user, and every run would then wait.
inline constexpr std::string_view kLockFileSddl = "O:BAD:P(A;;FA;;;BA)(A;;FA;;;SY)";

// Whether anyone but `trusted` can open the file at all: an owner outside
// them, no list at all, or an allowing entry that applies to the file and
// grants any right to someone outside them.
bool others_can_open(const Security& security, const std::vector<std::string>& trusted);

#ifdef _WIN32
// The Program Files folders of this machine: the system drive's and its
// "(x86)" twin.
std::vector<std::string> program_files_folders();

// Gives `folder` the protected access list above, and through inheritance
// everything in it: nothing when it is done, else the system's words.
std::optional<std::string> protect_folder(const std::filesystem::path& folder);

// An app folder outside Program Files made safe for the elevated work in
// it, held open for as long as that work lasts: while the hold lasts the
// folder cannot be renamed or deleted, and neither can a folder above it,
// so its path keeps leading to it. A folder this run made, and that is
// empty when the hold ends without `keep()`, goes again.
class FolderHold {
 public:
  FolderHold() = default;
  FolderHold(HANDLE handle, std::filesystem::path made);
  FolderHold(FolderHold&& other) noexcept;
  FolderHold& operator=(FolderHold&&) = delete;
  ~FolderHold();
  void keep() { made_.clear(); }

 private:
  HANDLE handle_ = INVALID_HANDLE_VALUE;
  std::filesystem::path made_;
};

// Makes `folder` (outside Program Files) safe before the package writes
// anything there, making it when it is missing: no folder on its path may be
// a link; it is owned by the administrators and closed to other users (the
// protected list above); and the links and entries `entries_to_clear` names
// are taken out, never followed. The hold, or the sentence that refuses the
// install (`name` is the app's).
std::variant<FolderHold, std::string> secure_app_folder(const std::filesystem::path& folder, std::string_view name);

// Whether an uninstaller may be run from `folder`: it lies in Program Files,
// or neither it nor `program` in it can be changed by anyone but the
// administrators and the administrator this program runs as. A folder whose
// list cannot be read is not trusted.
bool trusted_for_uninstaller(const std::filesystem::path& folder, const std::filesystem::path& program);
#endif

}  // namespace kestrune::setup
