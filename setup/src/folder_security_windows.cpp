#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include "disk.hpp"
#include "folder_security.hpp"
#include "kestrune/fw/windows_error.hpp"
#include "machine.hpp"
#include "wide_text.hpp"

namespace kestrune::setup {

namespace fs = std::filesystem;

namespace {

std::string sid_text(PSID sid) {
  LPWSTR text = nullptr;
  if (!sid || !ConvertSidToStringSidW(sid, &text)) return {};
  std::string out = utf8(text);
  LocalFree(text);
  return out;
}

// The owner and the access list of a file or folder; none when they cannot
// be read.
std::optional<Security> read_security(const fs::path& path) {
  PSID owner = nullptr;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                            &owner, nullptr, &dacl, nullptr, &descriptor) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  Security security;
  security.owner = sid_text(owner);
  if (dacl) {
    std::vector<AccessEntry> entries;
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
      void* raw = nullptr;
      if (!GetAce(dacl, i, &raw)) continue;
      const auto* header = static_cast<const ACE_HEADER*>(raw);
      AccessEntry entry;
      entry.inherit_only = (header->AceFlags & INHERIT_ONLY_ACE) != 0;
      if (header->AceType == ACCESS_ALLOWED_ACE_TYPE) {
        const auto* ace = static_cast<const ACCESS_ALLOWED_ACE*>(raw);
        entry.allow = true;
        entry.mask = ace->Mask;
        entry.sid = sid_text(const_cast<DWORD*>(&ace->SidStart));
      } else if (header->AceType == ACCESS_DENIED_ACE_TYPE) {
        entry.allow = false;
      } else {
        // An entry of a kind not read here (a callback or object entry) may
        // grant anything: it counts as granting everything to no one trusted.
        entry.allow = true;
        entry.mask = GENERIC_ALL;
      }
      entries.push_back(std::move(entry));
    }
    security.dacl = std::move(entries);
  }
  LocalFree(descriptor);
  return security;
}

// The user this program runs as: an administrator, since the setup and the
// remover ask for administrator rights.
std::string own_user_sid() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
  std::vector<std::uint8_t> buffer(256);
  DWORD needed = 0;
  std::string sid;
  if (!GetTokenInformation(token, TokenUser, buffer.data(), static_cast<DWORD>(buffer.size()), &needed) &&
      GetLastError() == ERROR_INSUFFICIENT_BUFFER) {
    buffer.resize(needed);
  }
  if (GetTokenInformation(token, TokenUser, buffer.data(), static_cast<DWORD>(buffer.size()), &needed)) {
    sid = sid_text(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid);
  }
  CloseHandle(token);
  return sid;
}

}  // namespace

std::vector<std::string> program_files_folders() {
  const std::string program_files = path_text(program_files_dir());
  return {program_files, program_files + " (x86)"};
}

std::optional<std::string> protect_folder(const fs::path& folder) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(wide(kProtectedFolderSddl).c_str(), SDDL_REVISION_1,
                                                            &descriptor, nullptr)) {
    return fw::os_error_text(GetLastError());
  }
  BOOL present = FALSE;
  BOOL defaulted = FALSE;
  PACL dacl = nullptr;
  PSID owner = nullptr;
  GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted);
  GetSecurityDescriptorOwner(descriptor, &owner, &defaulted);
  // Set on the folder, the list reaches what the package wrote into it
  // through inheritance, replacing what came from the folders above.
  const DWORD result = SetNamedSecurityInfoW(const_cast<wchar_t*>(folder.c_str()), SE_FILE_OBJECT,
                                             OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION |
                                                 PROTECTED_DACL_SECURITY_INFORMATION,
                                             owner, nullptr, dacl, nullptr);
  LocalFree(descriptor);
  if (result != ERROR_SUCCESS) return fw::os_error_text(result);
  return std::nullopt;
}

bool trusted_for_uninstaller(const fs::path& folder, const fs::path& program) {
  if (!needs_protected_acl(path_text(folder), program_files_folders())) return true;
  std::vector<std::string> trusted = administrators_sids();
  const std::string own = own_user_sid();
  if (!own.empty()) trusted.push_back(own);
  for (const fs::path& path : {folder, program}) {
    const std::optional<Security> security = read_security(path);
    if (!security || others_can_write(*security, trusted)) return false;
  }
  return true;
}

}  // namespace kestrune::setup
