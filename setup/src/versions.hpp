// Dotted version texts, compared part by part as unsigned numbers, so that
// 1.10 is above 1.2 and 1.0 equals 1.0.0. A malformed piece is never an
// error: it counts as 0.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace kestrune::setup {

// One number per dot-separated piece, never empty: "" has one part (0), "1."
// has two (1, 0). Each piece is trimmed of White_Space and read as a decimal
// with at most one leading "+"; anything else, and anything above 2^64 - 1,
// reads as 0.
std::vector<std::uint64_t> version_parts(std::string_view version);

// -1 when `a` is below `b`, 0 when equal, 1 when above; missing parts count
// as 0. Callers pass the installed version as `a` and the packed one as `b`.
std::int8_t compare_versions(std::string_view a, std::string_view b);

}  // namespace kestrune::setup
