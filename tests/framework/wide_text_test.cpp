// The host layer's text module: UTF-16, UTF-8 and raw bytes, with U+FFFD for
// what does not convert.
#include <gtest/gtest.h>

#include "kestrune/fw/wide_text.hpp"

namespace kestrune::fw {
namespace {

// The file's U+FFFD written as UTF-8 bytes, used to build the expected outputs.
const std::string kFFFD = "\xEF\xBF\xBD";

// Each unpaired surrogate becomes one replacement, so a low surrogate followed by a high one gives
// two, not a pair.
TEST(WideText, Utf16ToUtf8ReplacesOnlyUnpairedSurrogates) {
  struct Case {
    std::u16string in;
    std::string out;
  };
  const Case cases[] = {
      {u"C:\\Program Files", "C:\\Program Files"},
      {u"L\u00ebser \u66f8", "L\xC3\xAB" "ser \xE6\x9B\xB8"},
      {u"\U0001F4D6", "\xF0\x9F\x93\x96"},
      {std::u16string(u"a") + char16_t(0xD83D) + u"b", "a" + kFFFD + "b"},  // lone high
      {std::u16string(u"a") + char16_t(0xDCD6), "a" + kFFFD},              // lone low
      {std::u16string(1, char16_t(0xD83D)), kFFFD},                          // high at the end
      {std::u16string{char16_t(0xDCD6), char16_t(0xD83D)}, kFFFD + kFFFD},  // the wrong way round
  };
  for (const auto& c : cases) EXPECT_EQ(utf8_from_utf16(c.in), c.out);
}

// A four-byte sequence becomes a surrogate pair in UTF-16, and an invalid byte becomes one U+FFFD
// unit.
TEST(WideText, Utf8AndUtf16RoundTrip) {
  const std::string text = "\"C:\\Apps\\L\xC3\xAB" "ser\" \xF0\x9F\x93\x96 \xE2\x80\x94";
  EXPECT_EQ(utf8_from_utf16(utf16_from_utf8(text)), text);
  EXPECT_EQ(utf16_from_utf8("\xF0\x9F\x93\x96"), (std::u16string{char16_t(0xD83D), char16_t(0xDCD6)}));
  EXPECT_EQ(utf16_from_utf8("a\xFF"), (std::u16string{u'a', char16_t(0xFFFD)}));
}

// A truncated sequence that was valid so far becomes one replacement, as "\xE2\x82" then "x" gives
// one U+FFFD then x; bytes that no valid sequence could hold there, such as overlong leads,
// encoded surrogates or values past U+10FFFF, are replaced one for each byte.
TEST(WideText, LossyUtf8ReplacesEachMaximalSubpart) {
  struct Case {
    const char* what;
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"valid text stays", "Kestrune \xE2\x80\x94 L\xC3\xAB" "ser \xF0\x9F\x93\x96", "Kestrune \xE2\x80\x94 L\xC3\xAB" "ser \xF0\x9F\x93\x96"},
      {"a replacement character stays", kFFFD, kFFFD},
      {"a stray byte", "a\xFF" "b", "a" + kFFFD + "b"},
      {"an overlong form, byte by byte", "\xC0\xAF", kFFFD + kFFFD},
      {"a cut sequence is one", "\xE2\x82" "x", kFFFD + "x"},
      {"a cut four-byte sequence is one", "\xF0\x9F\x93", kFFFD},
      {"an encoded surrogate, byte by byte", "\xED\xA0\x80", kFFFD + kFFFD + kFFFD},
      {"beyond U+10FFFF, byte by byte", "\xF4\x90\x80\x80", kFFFD + kFFFD + kFFFD + kFFFD},
      {"a Latin-1 line from a child", "Gr\xFC\xDF" "e\r\n", "Gr" + kFFFD + kFFFD + "e\r\n"},
  };
  // The Latin-1 case shows each lone high byte replaced on its own, while CR and LF pass through
  // untouched.
  for (const auto& c : cases) EXPECT_EQ(utf8_lossy(c.in), c.out) << c.what;
}

}  // namespace
}  // namespace kestrune::fw
