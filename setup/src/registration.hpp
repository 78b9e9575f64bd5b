// Whether an Uninstall entry's command starts a given program. The remover
// only removes an app whose entry names it as the uninstaller; a command
// that merely holds its path somewhere (as an argument, or as the start of a
// longer file name such as setup.exe.old) does not make it so.
#pragma once

#include <string_view>

namespace kestrune::setup {

// Whether `command` (an UninstallString) starts with `program` as its
// command: the path wrapped in double quotes, or bare, followed by the end
// of the text or a blank. Paths compare without regard to ASCII letter case,
// as Windows compares file names; every other byte must be equal.
bool command_names_program(std::string_view command, std::string_view program);

// Whether the printout of `reg query ... /s /f <program> /d` holds an
// UninstallString or QuietUninstallString value whose command names
// `program`.
bool registers_uninstaller(std::string_view printout, std::string_view program);

}  // namespace kestrune::setup
