#include "folder_security.hpp"

#include <algorithm>

#include "update_rules.hpp"

namespace kestrune::setup {

namespace {

// A folder's text made comparable: either slash a backslash, no separator
// at the end, ASCII letters in lower case.
std::string comparable(std::string_view folder) {
  std::string text(folder);
  for (char& c : text) {
    if (c == '/') c = '\\';
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  while (!text.empty() && text.back() == '\\') text.pop_back();
  return text;
}

// The rights that change what a folder holds or who may: writing or adding
// files and folders, deleting a child or the folder, rewriting the list or
// the owner, and the generic rights that include writing.
constexpr std::uint32_t kWriteRights = 0x00000002u     // FILE_WRITE_DATA / FILE_ADD_FILE
                                       | 0x00000004u   // FILE_APPEND_DATA / FILE_ADD_SUBDIRECTORY
                                       | 0x00000040u   // FILE_DELETE_CHILD
                                       | 0x00010000u   // DELETE
                                       | 0x00040000u   // WRITE_DAC
                                       | 0x00080000u   // WRITE_OWNER
                                       | 0x02000000u   // MAXIMUM_ALLOWED
                                       | 0x10000000u   // GENERIC_ALL
                                       | 0x40000000u;  // GENERIC_WRITE

}  // namespace

bool needs_protected_acl(std::string_view folder, const std::vector<std::string>& program_files) {
  const std::string inner = comparable(folder);
  for (const std::string& root_text : program_files) {
    const std::string root = comparable(root_text);
    if (root.empty()) continue;
    if (inner == root || (inner.size() > root.size() && inner.starts_with(root) && inner[root.size()] == '\\')) {
      return false;
    }
  }
  return true;
}

namespace {

// Whether anyone but the trusted may own the object or is granted any of
// `rights` on it; an object with no access list grants everyone everything.
bool others_are_granted(const Security& security, const std::vector<std::string>& trusted,
                        std::uint32_t rights) {
  const auto is_trusted = [&](const std::string& sid) {
    return std::find(trusted.begin(), trusted.end(), sid) != trusted.end();
  };
  if (!is_trusted(security.owner)) return true;
  if (!security.dacl) return true;
  for (const AccessEntry& entry : *security.dacl) {
    if (!entry.allow || entry.inherit_only) continue;
    if ((entry.mask & rights) != 0 && !is_trusted(entry.sid)) return true;
  }
  return false;
}

}  // namespace

bool others_can_write(const Security& security, const std::vector<std::string>& trusted) {
  return others_are_granted(security, trusted, kWriteRights);
}

bool others_can_open(const Security& security, const std::vector<std::string>& trusted) {
  return others_are_granted(security, trusted, ~std::uint32_t{0});
}

std::vector<std::string> entries_to_clear(const std::vector<FolderEntry>& entries, bool others_could_write) {
  std::vector<std::string> names;
  for (const FolderEntry& entry : entries) {
    if (entry.reparse_point || (others_could_write && is_own_leftover(entry.name))) names.push_back(entry.name);
  }
  return names;
}

std::vector<std::string> administrators_sids() {
  return {"S-1-5-32-544", "S-1-5-18", "S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464"};
}

std::string untrusted_folder_sentence(std::string_view name, std::string_view dir) {
  return "Other users of this computer can change the files in " + std::string(dir) + ", so Setup will not run " +
         std::string(name) + "'s uninstaller from there.";
}

std::string protect_failed_sentence(std::string_view name, std::string_view err) {
  return std::string(name) + " is installed, but Setup could not keep other users from changing its folder: " +
         std::string(err);
}

std::string linked_folder_sentence(std::string_view name, std::string_view dir) {
  return std::string(dir) + " leads to another place through a link, so Setup will not install " + std::string(name) +
         " there. Choose another folder.";
}

std::string unsafe_folder_sentence(std::string_view name, std::string_view dir, std::string_view err) {
  return "Setup could not keep other users from changing " + std::string(dir) + ", so it did not install " +
         std::string(name) + " there. Choose a folder in Program Files, or try again. " + std::string(err);
}

std::string planted_entry_sentence(std::string_view name, std::string_view entry, std::string_view err) {
  return "Setup did not put " + std::string(entry) + " there and could not take it away, so it did not install " +
         std::string(name) + ". Delete it, then run Setup again. " + std::string(err);
}

}  // namespace kestrune::setup
