// The store's Unicode questions answered from the tables made from ICU at
// build time, for the build without ICU.
#include <algorithm>

#include "unicode_tables.hpp"
#include "unicode_text.hpp"

namespace kestrune::unicode_text {
namespace {

bool in_ranges(std::span<const unicode_tables::Range> ranges, char32_t c) {
  // The first range that does not end before c.
  const auto it = std::lower_bound(ranges.begin(), ranges.end(), c,
                                   [](const unicode_tables::Range& r, char32_t v) { return r.last < v; });
  return it != ranges.end() && it->first <= c;
}

}  // namespace

bool is_white_space_beyond_ascii(char32_t c) { return in_ranges(unicode_tables::kWhiteSpace, c); }

bool is_word_char(char32_t c) {
  if (c < 0x80) {
    return c == '_' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  }
  return in_ranges(unicode_tables::kWordChars, c);
}

void append_upper(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c));
    return;
  }
  const auto& table = unicode_tables::kUpperCase;
  const auto it = std::lower_bound(table.begin(), table.end(), c,
                                   [](const unicode_tables::UpperCase& u, char32_t v) { return u.code < v; });
  if (it != table.end() && it->code == c) {
    out.append(it->utf8);
  } else {
    append_utf8(out, c);
  }
}

}  // namespace kestrune::unicode_text
