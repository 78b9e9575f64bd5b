/*
 * Builds the Uninstall key for a product and splits a textual key path into a root and a subkey.
 * The text before the first backslash is matched against each root's short and long name with
 * ASCII case folding. Backslashes are then trimmed from both ends of the rest.
 */
#include "reg_text.hpp"

namespace kestrune::setup {
namespace {

bool same_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // Only a to z are folded, so bytes outside ASCII must match exactly.
    auto fold = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; };
    if (fold(a[i]) != fold(b[i])) return false;
  }
  return true;
}

}  // namespace

std::string uninstall_key(std::string_view product) {
  std::string key(UNINSTALL_ROOT);
  key += '\\';
  key += product;
  return key;
}

std::optional<RegistryKeyPath> split_registry_key(std::string_view key) {
  // Without a backslash, find gives npos and the whole text is taken as the root.
  const std::size_t slash = key.find('\\');
  const std::string_view root = key.substr(0, slash);
  struct Name {
    std::string_view short_name;
    std::string_view long_name;
    RegistryKeyPath::Root root;
  };
  static constexpr Name kRoots[] = {
      {"HKLM", "HKEY_LOCAL_MACHINE", RegistryKeyPath::Root::local_machine},
      {"HKCU", "HKEY_CURRENT_USER", RegistryKeyPath::Root::current_user},
      {"HKCR", "HKEY_CLASSES_ROOT", RegistryKeyPath::Root::classes_root},
      {"HKU", "HKEY_USERS", RegistryKeyPath::Root::users},
  };
  for (const Name& name : kRoots) {
    if (!same_ascii_case(root, name.short_name) && !same_ascii_case(root, name.long_name)) continue;
    // Example: "hkcu\\Software\\" gives current_user with subkey "Software". "HKCU" alone gives an
    // empty subkey.
    std::string_view rest = slash == std::string_view::npos ? std::string_view() : key.substr(slash + 1);
    while (!rest.empty() && rest.front() == '\\') rest.remove_prefix(1);
    while (!rest.empty() && rest.back() == '\\') rest.remove_suffix(1);
    return RegistryKeyPath{name.root, std::string(rest)};
  }
  // Reached for any text whose root is none of the four, including empty text.
  return std::nullopt;
}

}  // namespace kestrune::setup
