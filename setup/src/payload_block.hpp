// The payload block that this program carries: constant data linked into its
// read-only section when the program is built, reached without opening the
// program's own file. Zero-length in the remover.
#pragma once

#include "payload.hpp"

namespace kestrune::setup {

ByteView payload_block();

}  // namespace kestrune::setup
