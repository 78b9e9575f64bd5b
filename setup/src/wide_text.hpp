// Text between Windows and the setup: the host layer's one text module
// (UTF-16, UTF-8 and raw bytes, U+FFFD for what does not convert), named in
// the setup's own namespace.
#pragma once

#include "kestrune/fw/wide_text.hpp"

namespace kestrune::setup {

using fw::utf16_from_utf8;
using fw::utf8_from_utf16;
using fw::utf8_lossy;
#ifdef _WIN32
using fw::utf8;
using fw::wide;
#endif

}  // namespace kestrune::setup
