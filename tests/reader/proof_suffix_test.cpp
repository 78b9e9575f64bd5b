// The ".proof" suffix test of the command line, which compares ASCII only,
// against ICU's full lower-case mapping of the whole argument: over every
// code point, at every place of the suffix and beside it.
#include <gtest/gtest.h>

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <string>

#include "reader.hpp"
#include "unicode_text.hpp"

namespace kestrune {
namespace {

bool icu_says(const std::string& text) {
  std::string lower;
  icu::UnicodeString::fromUTF8(text).toLower(icu::Locale::getRoot()).toUTF8String(lower);
  return lower.ends_with(".proof");
}

std::string utf8(char32_t c) {
  std::string out;
  unicode_text::append_utf8(out, c);
  return out;
}

// The reason the ASCII comparison is enough: beyond ASCII, every character
// lower-cases into something, and never into anything that holds one of the
// suffix's characters (U+0130 gives an 'i' and U+212A a 'k', neither of
// which is in ".proof").
TEST(ProofSuffix, NoCharacterBeyondAsciiLowerCasesIntoTheSuffixsCharacters) {
  int into_ascii = 0;
  for (char32_t c = 0x80; c <= 0x10FFFF; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    std::string lower;
    icu::UnicodeString(static_cast<UChar32>(c)).toLower(icu::Locale::getRoot()).toUTF8String(lower);
    ASSERT_FALSE(lower.empty()) << std::hex << "U+" << static_cast<unsigned>(c);
    ASSERT_EQ(lower.find_first_of(".prof"), std::string::npos) << std::hex << "U+" << static_cast<unsigned>(c);
    into_ascii += lower.find_first_of("abcdefghijklmnopqrstuvwxyz") != std::string::npos;
  }
  EXPECT_EQ(into_ascii, 2);  // U+0130 and U+212A
}

TEST(ProofSuffix, AgreesWithIcuForEveryCodePointAroundAndInTheSuffix) {
  const std::string suffix = ".PrOoF";
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    const std::string one = utf8(c);
    std::string texts[8] = {one + suffix, suffix + one};
    for (std::size_t k = 0; k < suffix.size(); ++k) {
      texts[2 + k] = suffix.substr(0, k) + one + suffix.substr(k + 1);
    }
    for (const auto& text : texts) {
      ASSERT_EQ(has_proof_suffix(text), icu_says(text)) << std::hex << "U+" << static_cast<unsigned>(c) << " in " << text;
    }
  }
}

TEST(ProofSuffix, Cases) {
  struct Case {
    const char* text;
    bool proof;
  };
  const Case cases[] = {
      {"a.proof", true},
      {"C:\\Users\\Ünïcode folder\\A.PROOF", true},
      {".proof", true},
      {"proof", false},
      {"a.proo", false},
      {"a.proof ", false},
      {"a.pro\u212Af", false},       // KELVIN SIGN lower-cases to 'k', not in the suffix
      {"a\u0130.proof", true},       // İ lower-cases to "i̇" before the suffix
      {"a.\u0130proof", false},
      {"\u03A3\u03A3.proof", true},  // final sigma looks at what follows
      {"a.pr\u00D6of", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(has_proof_suffix(c.text), c.proof) << c.text;
    EXPECT_EQ(icu_says(c.text), c.proof) << c.text;
  }
}

}  // namespace
}  // namespace kestrune
