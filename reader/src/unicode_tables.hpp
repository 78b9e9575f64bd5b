// The store's Unicode tables for a build without ICU (Windows): made at
// build time from ICU on the build machine by tools/unicode_tables_main.cpp,
// and checked against ICU over every code point by a native test.
#pragma once

#include <span>
#include <string_view>

namespace kestrune::unicode_tables {

struct Range {
  char32_t first;
  char32_t last;  // inclusive
};

struct UpperCase {
  char32_t code;
  std::string_view utf8;  // the full mapping, possibly several characters
};

// Each sorted by code point, none overlapping.
extern const std::span<const Range> kWhiteSpace;  // White_Space
extern const std::span<const Range> kWordChars;   // from U+0080: Alphabetic, Nd, Nl, No
extern const std::span<const UpperCase> kUpperCase;  // where the mapping is not the code point itself

}  // namespace kestrune::unicode_tables
