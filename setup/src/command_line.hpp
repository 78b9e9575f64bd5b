// Windows command lines. A Windows program gets one string and splits it
// itself; the standard quoting below is what makes every argument arrive as
// exactly the one argument it was.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kestrune::setup {

// One argument, quoted for the standard split: wrapped in double quotes when
// it is empty or holds a space or a tab; a double quote inside gets a
// backslash, and the backslashes right before it are doubled; so are the
// backslashes at the end of a wrapped argument. Anything else is unchanged.
std::string quote_argument(std::string_view argument);

// The program's path, always in double quotes, then each argument quoted,
// separated by single spaces. Pieces that must reach the child verbatim are
// appended by the caller.
std::string command_line(std::string_view program, const std::vector<std::string>& arguments);

}  // namespace kestrune::setup
