// unicode-tables OUT.cpp: writes the reading-copy store's Unicode tables as
// C++ source, read from the build machine's ICU. The Windows programs carry
// no ICU, so what the store asks of Unicode travels as these tables; the
// native suite checks them against ICU over every code point.
//
// The tables (reader/src/unicode_tables.hpp says how they are read):
//   White_Space                                  ranges
//   word characters: Alphabetic, or a number     ranges of code points >= U+0080
//     (Nd, Nl, No)                               (the store spells out ASCII itself)
//   full upper-case mapping                      every code point that maps to
//                                                something other than itself
#include <unicode/uchar.h>
#include <unicode/uversion.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

bool is_surrogate(UChar32 c) { return c >= 0xD800 && c <= 0xDFFF; }

bool is_word_char(UChar32 c) {
  if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
  const auto type = u_charType(c);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

// The full upper-case mapping of one code point in the root locale, as UTF-32.
std::u32string upper_of(UChar32 c) {
  UChar src[2];
  std::int32_t src_len = 0;
  U16_APPEND_UNSAFE(src, src_len, c);
  UChar dst[16];
  UErrorCode status = U_ZERO_ERROR;
  const std::int32_t len = u_strToUpper(dst, 16, src, src_len, "", &status);
  if (U_FAILURE(status)) {
    std::cerr << "unicode-tables: ICU cannot upper-case U+" << std::hex << c << '\n';
    std::exit(1);
  }
  std::u32string out;
  for (std::int32_t i = 0; i < len;) {
    UChar32 mapped;
    U16_NEXT(dst, i, len, mapped);
    out.push_back(static_cast<char32_t>(mapped));
  }
  return out;
}

std::string hex(UChar32 c) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%04X", static_cast<unsigned>(c));
  return buf;
}

// The code points from `first` on that have `has`, as inclusive ranges.
template <typename Has>
std::string ranges(UChar32 first, Has has, std::size_t& count) {
  std::ostringstream out;
  count = 0;
  for (UChar32 c = first; c <= 0x10FFFF; ++c) {
    if (is_surrogate(c) || !has(c)) continue;
    UChar32 last = c;
    while (last < 0x10FFFF && !is_surrogate(last + 1) && has(last + 1)) ++last;
    out << "    {" << hex(c) << ", " << hex(last) << "},\n";
    ++count;
    c = last;
  }
  return out.str();
}

std::string utf8_literal(const std::u32string& text) {
  std::string out = "\"";
  for (const char32_t c : text) {
    unsigned char bytes[4];
    int n = 0;
    if (c < 0x80) {
      bytes[n++] = static_cast<unsigned char>(c);
    } else if (c < 0x800) {
      bytes[n++] = static_cast<unsigned char>(0xC0 | (c >> 6));
      bytes[n++] = static_cast<unsigned char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      bytes[n++] = static_cast<unsigned char>(0xE0 | (c >> 12));
      bytes[n++] = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
      bytes[n++] = static_cast<unsigned char>(0x80 | (c & 0x3F));
    } else {
      bytes[n++] = static_cast<unsigned char>(0xF0 | (c >> 18));
      bytes[n++] = static_cast<unsigned char>(0x80 | ((c >> 12) & 0x3F));
      bytes[n++] = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
      bytes[n++] = static_cast<unsigned char>(0x80 | (c & 0x3F));
    }
    for (int i = 0; i < n; ++i) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02X", bytes[i]);
      out += buf;
    }
  }
  return out + "\"";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: unicode-tables OUT.cpp\n";
    return 2;
  }
  std::size_t spaces = 0, words = 0, uppers = 0;
  const std::string space_rows =
      ranges(0, [](UChar32 c) { return u_hasBinaryProperty(c, UCHAR_WHITE_SPACE) != 0; }, spaces);
  const std::string word_rows = ranges(0x80, is_word_char, words);
  std::ostringstream upper_rows;
  for (UChar32 c = 0; c <= 0x10FFFF; ++c) {
    if (is_surrogate(c)) continue;
    const auto upper = upper_of(c);
    if (upper == std::u32string(1, static_cast<char32_t>(c))) continue;
    upper_rows << "    {" << hex(c) << ", " << utf8_literal(upper) << "},\n";
    ++uppers;
  }

  std::ostringstream out;
  out << "// Made by tools/unicode_tables_main.cpp from ICU " << U_ICU_VERSION << " (Unicode "
      << U_UNICODE_VERSION << "); not edited by hand.\n"
      << "#include \"unicode_tables.hpp\"\n\n"
      << "namespace kestrune::unicode_tables {\n"
      << "namespace {\n\n"
      << "constexpr Range kWhiteSpaceRows[] = {\n" << space_rows << "};\n\n"
      << "constexpr Range kWordRows[] = {\n" << word_rows << "};\n\n"
      << "constexpr UpperCase kUpperRows[] = {\n" << upper_rows.str() << "};\n\n"
      << "}  // namespace\n\n"
      << "const std::span<const Range> kWhiteSpace(kWhiteSpaceRows);\n"
      << "const std::span<const Range> kWordChars(kWordRows);\n"
      << "const std::span<const UpperCase> kUpperCase(kUpperRows);\n\n"
      << "}  // namespace kestrune::unicode_tables\n";

  // Written only when it changes, so that a re-run does not rebuild the store.
  const std::string text = out.str();
  {
    std::ifstream old(argv[1], std::ios::binary);
    std::ostringstream held;
    held << old.rdbuf();
    if (old && held.str() == text) return 0;
  }
  std::ofstream file(argv[1], std::ios::binary | std::ios::trunc);
  file << text;
  if (!file.flush()) {
    std::cerr << "unicode-tables: cannot write " << argv[1] << '\n';
    return 1;
  }
  std::cerr << "unicode-tables: " << spaces << " white-space ranges, " << words << " word ranges, " << uppers
            << " upper-case mappings\n";
  return 0;
}
