// Whether an Uninstall entry's command starts a given program. The remover
// only removes an app whose entry names it as the uninstaller; a command
// that merely holds its path somewhere (as an argument, or as the start of a
// longer file name such as setup.exe.old) does not make it so.
//
// Paths compare as Windows opens them, after full-path normalisation of
// both: C:\Apps.\Reader\setup.exe and C:/Apps/Reader/setup.exe start the
// program C:\Apps\Reader\setup.exe.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrune::setup {

// The full path Windows opens for an absolute path: one backslash between
// names, "." names gone and ".." taking the name before it away (never the
// drive or share), and every name's final dots and blanks dropped, as
// Windows drops them. The drive letter is upper-cased; other letters keep
// their case. None for a text that is no absolute drive path or
// \\server\share path.
std::optional<std::string> full_path_text(std::string_view path);

// The program paths a command may start: the text between its opening
// double quote and the next one (when a blank or the end follows that
// quote), or, for a bare command, the text up to each blank and the whole.
std::vector<std::string_view> command_programs(std::string_view command);

// Whether two full paths name the same file. Windows compares names without
// regard to letter case; the default compares A to Z with a to z and every
// other byte exactly.
using SamePath = std::function<bool(std::string_view, std::string_view)>;
bool same_ascii_case(std::string_view a, std::string_view b);

// Whether `command` (an UninstallString) starts `program` as its command.
bool command_names_program(std::string_view command, std::string_view program,
                           const SamePath& same = same_ascii_case);

}  // namespace kestrune::setup
