// The SHA-256 digest of a stretch of bytes, as lower-case hexadecimal text:
// what the payload block carries beside a packed program, so that a program
// damaged on its way to this machine is found before it is written out.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace kestrune::setup {

std::string sha256_hex(std::span<const std::uint8_t> bytes);

}  // namespace kestrune::setup
