// Who may change an app's folder. The setup and the remover run elevated: a
// program they run from a folder that other users can write to would run
// with an administrator's rights whatever those users put there. Program
// Files lets only administrators write; a folder elsewhere (a second
// drive's root lets every user change what is made below it) is given an
// access list of its own before the remover is written into it, and the
// remover runs no uninstaller from a folder that others can write to.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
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

#ifdef _WIN32
// The Program Files folders of this machine: the system drive's and its
// "(x86)" twin.
std::vector<std::string> program_files_folders();

// Gives `folder` the protected access list above, and through inheritance
// everything in it: nothing when it is done, else the system's words.
std::optional<std::string> protect_folder(const std::filesystem::path& folder);

// Whether an uninstaller may be run from `folder`: it lies in Program Files,
// or neither it nor `program` in it can be changed by anyone but the
// administrators and the administrator this program runs as. A folder whose
// list cannot be read is not trusted.
bool trusted_for_uninstaller(const std::filesystem::path& folder, const std::filesystem::path& program);
#endif

}  // namespace kestrune::setup
