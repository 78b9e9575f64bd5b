// Windows command lines. A Windows program gets one string and splits it
// itself, by the C run-time's rules (the same as CommandLineToArgvW's):
// blanks and tabs part arguments outside double quotes; 2n backslashes
// before a quote give n backslashes and the quote opens or closes, 2n+1
// give n and a literal quote; backslashes anywhere else are plain. The
// quoting below is what makes every argument arrive as exactly the one
// argument it was. Portable, so that its rules are tested natively.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kestrune::fw {

// One argument, quoted for that split: wrapped in double quotes when it is
// empty or holds a space or a tab; a double quote inside gets a backslash,
// and the backslashes right before it are doubled; so are the backslashes
// at the end of a wrapped argument. Anything else is unchanged.
std::string quote_argument(std::string_view argument);

// The program's path, always in double quotes (the run-time takes the
// program's name up to the closing quote, with no escapes), then each
// argument quoted, separated by single spaces. Pieces that must reach the
// child verbatim are appended by the caller.
std::string command_line(std::string_view program, const std::vector<std::string>& arguments);

}  // namespace kestrune::fw
