// The icon the host layer gives the setup's window: the 256-pixel image of
// the reader's icon file, decoded into RGBA pixels when the program is built
// (the same icon the program file carries).
#pragma once

#include "kestrune/fw/context.hpp"

namespace kestrune::setup {

const fw::WindowIcon& window_icon();

}  // namespace kestrune::setup
