// Windows command lines for the setup's children: the host layer's one
// quoting (every argument arrives as exactly the one argument it was),
// named in the setup's own namespace.
#pragma once

#include "kestrune/fw/command_line.hpp"

namespace kestrune::setup {

using fw::command_line;
using fw::quote_argument;

}  // namespace kestrune::setup
