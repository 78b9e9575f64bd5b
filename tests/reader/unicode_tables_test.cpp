// The store's Unicode tables, as the Windows build answers from them,
// against ICU over every code point: White_Space, the word characters and
// the full upper-case mapping.
#include <gtest/gtest.h>

#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/locid.h>

#include <string>

#include "unicode_text.hpp"

namespace kestrune::unicode_text {
namespace {

bool is_surrogate(UChar32 c) { return c >= 0xD800 && c <= 0xDFFF; }

std::string icu_upper(UChar32 c) {
  std::string out;
  icu::UnicodeString(c).toUpper(icu::Locale::getRoot()).toUTF8String(out);
  return out;
}

TEST(UnicodeTables, WhiteSpaceIsIcusProperty) {
  int count = 0;
  for (UChar32 c = 0; c <= 0x10FFFF; ++c) {
    if (is_surrogate(c)) continue;
    const bool icu = u_hasBinaryProperty(c, UCHAR_WHITE_SPACE);
    ASSERT_EQ(is_white_space(static_cast<char32_t>(c)), icu) << std::hex << "U+" << c;
    count += icu;
  }
  EXPECT_EQ(count, 25);
}

TEST(UnicodeTables, WordCharactersAreAlphabeticOrNumbers) {
  for (UChar32 c = 0; c <= 0x10FFFF; ++c) {
    if (is_surrogate(c)) continue;
    bool icu;
    if (c < 0x80) {
      icu = c == '_' || u_isalnum(c);
    } else {
      const auto type = u_charType(c);
      icu = u_hasBinaryProperty(c, UCHAR_ALPHABETIC) || type == U_DECIMAL_DIGIT_NUMBER ||
            type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
    }
    ASSERT_EQ(is_word_char(static_cast<char32_t>(c)), icu) << std::hex << "U+" << c;
  }
  // A few that a table cut at the wrong place would lose.
  for (const char32_t c : {U'é', U'ß', U'Ⅻ', U'½', U'٣', U'𝐀', U'中'}) EXPECT_TRUE(is_word_char(c));
  for (const char32_t c : {U'-', U'\u00A0', U'\u2019', U'€'}) EXPECT_FALSE(is_word_char(c));
}

TEST(UnicodeTables, UpperCaseIsIcusFullMapping) {
  int changed = 0;
  for (UChar32 c = 0; c <= 0x10FFFF; ++c) {
    if (is_surrogate(c)) continue;
    std::string ours;
    append_upper(ours, static_cast<char32_t>(c));
    const std::string icu = icu_upper(c);
    ASSERT_EQ(ours, icu) << std::hex << "U+" << c;
    std::string same;
    append_utf8(same, static_cast<char32_t>(c));
    changed += ours != same;
  }
  EXPECT_GT(changed, 1000);
  // The mappings to several characters, where a one-for-one table would fail.
  struct Case {
    char32_t c;
    const char* upper;
  };
  for (const auto& [c, upper] : {Case{U'ß', "SS"}, Case{U'ŉ', "\u02BCN"}, Case{U'ﬃ', "FFI"}, Case{U'ΐ', "\u0399\u0308\u0301"}}) {
    std::string out;
    append_upper(out, c);
    EXPECT_EQ(out, upper);
  }
}

}  // namespace
}  // namespace kestrune::unicode_text
