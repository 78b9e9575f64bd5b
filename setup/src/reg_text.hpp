// The registry as the setup names it: key paths as text ("HKLM\Software\..."),
// split into the root and the key below it for the registry API, and the key
// under which Windows lists an installed app.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kestrune::setup {

inline constexpr std::string_view UNINSTALL_ROOT = "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall";

// The app's Uninstall key: the root, a backslash and the app's product name.
std::string uninstall_key(std::string_view product);

// A key path taken apart: one of the roots the setup uses, and the path
// below it (empty for the root itself), without a backslash at either end.
struct RegistryKeyPath {
  enum class Root { local_machine, current_user, classes_root, users };
  Root root = Root::local_machine;
  std::string subkey;
  bool operator==(const RegistryKeyPath&) const = default;
};

// HKLM, HKCU, HKCR and HKU, short or long (HKEY_LOCAL_MACHINE), ASCII letters
// in any case, then a backslash or the end. None for any other text.
std::optional<RegistryKeyPath> split_registry_key(std::string_view key);

}  // namespace kestrune::setup
