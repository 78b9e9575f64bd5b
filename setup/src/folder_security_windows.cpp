#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include "disk.hpp"
#include "folder_security.hpp"
#include "kestrune/fw/windows_error.hpp"
#include "machine.hpp"
#include "update_rules.hpp"
#include "wide_text.hpp"

#include <cwctype>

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

// An owner and an access list as the rules read them.
Security security_of(PSID owner, PACL dacl) {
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
  return security;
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
  Security security = security_of(owner, dacl);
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

FolderHold::FolderHold(HANDLE handle, fs::path made) : handle_(handle), made_(std::move(made)) {}

FolderHold::FolderHold(FolderHold&& other) noexcept : handle_(other.handle_), made_(std::move(other.made_)) {
  other.handle_ = INVALID_HANDLE_VALUE;
  other.made_.clear();
}

FolderHold::~FolderHold() {
  if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
  // Only an empty folder goes: what the package wrote stays for the next
  // run to finish or undo.
  if (!made_.empty()) RemoveDirectoryW(made_.c_str());
}

namespace {

// The security a handle's object has now; none when it cannot be read.
std::optional<Security> handle_security(HANDLE handle) {
  PSID owner = nullptr;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetSecurityInfo(handle, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner,
                      nullptr, &dacl, nullptr, &descriptor) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  Security security = security_of(owner, dacl);
  LocalFree(descriptor);
  return security;
}

// Whether the folder or a folder above it, below the drive's root, is a
// link, a junction or another reparse point.
bool linked_on_the_way(const fs::path& folder) {
  for (fs::path above = folder; above.has_relative_path() && above.parent_path() != above;
       above = above.parent_path()) {
    if (is_reparse_point(above)) return true;
  }
  return false;
}

// Whether `path`, opened afresh without following a link, is the object
// `held` describes.
bool names_object(const fs::path& path, const BY_HANDLE_FILE_INFORMATION& held) {
  HANDLE again = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                             nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (again == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION info{};
  const bool read = GetFileInformationByHandle(again, &info);
  CloseHandle(again);
  return read && info.dwVolumeSerialNumber == held.dwVolumeSerialNumber &&
         info.nFileIndexHigh == held.nFileIndexHigh && info.nFileIndexLow == held.nFileIndexLow;
}

// The path Windows gives the object a handle is open on, in lower case;
// empty when it cannot say.
std::wstring final_path(HANDLE handle) {
  std::wstring path(32768, L'\0');
  const DWORD n = GetFinalPathNameByHandleW(handle, path.data(), static_cast<DWORD>(path.size()),
                                            FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  if (n == 0 || n >= path.size()) return {};
  path.resize(n);
  for (wchar_t& c : path) c = static_cast<wchar_t>(std::towlower(c));
  return path;
}

// Whether the entry `name` of the folder held by `folder` leads somewhere
// else although it does not show as a reparse point (Wine shows a Unix
// symlink to a file as a plain file, and follows it when it is deleted or
// renamed): opened, it is not the folder's entry of that name.
bool leads_elsewhere(HANDLE folder, const fs::path& path) {
  const std::wstring folder_path = final_path(folder);
  HANDLE entry = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                             nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (entry == INVALID_HANDLE_VALUE) {
    // Listed in the folder, yet not there when opened: a link whose file is
    // gone, which writing would make anew where it leads.
    const DWORD code = GetLastError();
    return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND;
  }
  const std::wstring entry_path = final_path(entry);
  CloseHandle(entry);
  std::wstring expected = folder_path + L"\\" + path.filename().wstring();
  for (wchar_t& c : expected) c = static_cast<wchar_t>(std::towlower(c));
  return folder_path.empty() || entry_path != expected;
}

}  // namespace

std::variant<FolderHold, std::string> secure_app_folder(const fs::path& folder, std::string_view name) {
  const std::string dir = path_text(folder);
  // A folder on the path that is a link (a junction any user may make in a
  // folder of theirs) may be turned to another place at any moment: what is
  // checked here would not be where the package writes.
  if (linked_on_the_way(folder)) return linked_folder_sentence(name, dir);
  if (const auto error = make_folders(folder.parent_path())) return unsafe_folder_sentence(name, dir, error->text);
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(wide(kProtectedFolderSddl).c_str(), SDDL_REVISION_1,
                                                            &descriptor, nullptr)) {
    return unsafe_folder_sentence(name, dir, fw::os_error_text(GetLastError()));
  }
  struct FreeDescriptor {
    PSECURITY_DESCRIPTOR descriptor;
    ~FreeDescriptor() { LocalFree(descriptor); }
  } free_descriptor{descriptor};
  fs::path made;
  SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
  // Made here, the folder has the list from its first moment.
  if (CreateDirectoryW(folder.c_str(), &attributes)) {
    made = folder;
  } else if (const DWORD code = GetLastError(); code != ERROR_ALREADY_EXISTS) {
    return unsafe_folder_sentence(name, dir, fw::os_error_text(code));
  }
  // Held with reading its entries, without letting anyone delete: no one can
  // rename or delete it, nor any folder above it, while the hold lasts. The
  // name itself is opened, never what a link there leads to.
  HANDLE handle = CreateFileW(folder.c_str(),
                              FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | READ_CONTROL | WRITE_DAC | WRITE_OWNER,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return unsafe_folder_sentence(name, dir, fw::os_error_text(GetLastError()));
  FolderHold hold(handle, made);
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(handle, &info)) {
    return unsafe_folder_sentence(name, dir, fw::os_error_text(GetLastError()));
  }
  if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) return linked_folder_sentence(name, dir);
  // Once held, the folders above can no longer be renamed: if none of them
  // is a link now and the path still names the folder held, it goes on
  // naming it while the hold lasts.
  if (linked_on_the_way(folder) || !names_object(folder, info)) return linked_folder_sentence(name, dir);
  if (!(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
    return unsafe_folder_sentence(name, dir, fw::os_error_text(ERROR_DIRECTORY));
  }

  // Who could change the folder until now decides whether what it holds
  // under the app's own names can be trusted.
  std::vector<std::string> trusted = administrators_sids();
  if (const std::string own = own_user_sid(); !own.empty()) trusted.push_back(own);
  const std::optional<Security> before = handle_security(handle);
  const bool others_could_write = made.empty() && (!before || others_can_write(*before, trusted));
  // The folder itself is closed first, so that nothing new appears in it,
  // and what is in it is given the list only once no link is left there:
  // handing a list down through a link would change whatever it leads to.
  if (!SetKernelObjectSecurity(handle,
                               OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION |
                                   PROTECTED_DACL_SECURITY_INFORMATION,
                               descriptor)) {
    return unsafe_folder_sentence(name, dir, fw::os_error_text(GetLastError()));
  }

  std::vector<FolderEntry> entries;
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW((folder / L"*").c_str(), &found);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      const std::wstring_view entry(found.cFileName);
      if (entry == L"." || entry == L"..") continue;
      entries.push_back({path_text(fs::path(std::wstring(entry))),
                         (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0});
    } while (FindNextFileW(search, &found));
    FindClose(search);
  }
  // A name of the app's own that leads elsewhere without showing as a link
  // is not deleted, trusted or not: deleting it might delete what it leads to.
  for (const FolderEntry& entry : entries) {
    const fs::path path = folder / path_from_utf8(entry.name);
    if (!entry.reparse_point && is_own_leftover(entry.name) && leads_elsewhere(handle, path)) {
      return planted_entry_sentence(name, path_text(path), kLeadsElsewhere);
    }
  }
  for (const std::string& entry : entries_to_clear(entries, others_could_write)) {
    const fs::path path = folder / path_from_utf8(entry);
    // A link goes as the link; a file or folder under an app's name goes
    // with what it holds, links in it taken away as links.
    if (is_reparse_point(path)) {
      if (const auto error = unlink_reparse_point(path)) return planted_entry_sentence(name, path_text(path), error->text);
    } else {
      remove_tree(path);
    }
    // Still listed, even as a link whose target went: it stays in the way.
    WIN32_FIND_DATAW left;
    if (HANDLE still = FindFirstFileW(path.c_str(), &left); still != INVALID_HANDLE_VALUE) {
      FindClose(still);
      return planted_entry_sentence(name, path_text(path), fw::os_error_text(ERROR_ACCESS_DENIED));
    }
  }
  if (const auto error = protect_folder(folder)) return unsafe_folder_sentence(name, dir, *error);
  return hold;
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
