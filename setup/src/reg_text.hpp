// The registry as the setup sees it: text that reg.exe prints, and the key
// under which Windows lists an installed app.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kestrune::setup {

inline constexpr std::string_view UNINSTALL_ROOT = "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall";

// The app's Uninstall key: the root, a backslash and the app's product name.
std::string uninstall_key(std::string_view product);

// The value `name` in what `reg query` printed: the first line that holds,
// after its indent, the name (ASCII letters in any case), white space,
// REG_SZ or REG_EXPAND_SZ, and the value, which is given trimmed. A value of
// any other type counts as absent; an expandable one is not expanded.
std::optional<std::string> parse_reg_query(std::string_view output, std::string_view name);

}  // namespace kestrune::setup
