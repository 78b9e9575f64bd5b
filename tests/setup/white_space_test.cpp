// The setup's White_Space table against ICU's property, over all of Unicode,
// and trimming by it.
#include <gtest/gtest.h>

#include <unicode/uchar.h>

#include "white_space.hpp"

namespace kestrune::setup {
namespace {

// Walks every code point from U+0000 to U+10FFFF and stops at the first one where is_white_space
// and ICU's White_Space property disagree, printing it in hex. The count then pins the property to
// 25 code points.
TEST(WhiteSpace, TheTableIsIcusProperty) {
  int count = 0;
  for (UChar32 c = 0; c <= 0x10FFFF; ++c) {
    const bool icu = u_hasBinaryProperty(c, UCHAR_WHITE_SPACE);
    ASSERT_EQ(is_white_space(static_cast<char32_t>(c)), icu) << std::hex << "U+" << c;
    count += icu;
  }
  EXPECT_EQ(count, 25);
}

// White space inside the text stays, and a non-white-space character at an end stops trimming
// there. That includes the byte order mark and stray bytes such as 0xFF or a lone 0x80. All-space
// and empty input both give the empty string.
TEST(WhiteSpace, TrimsAtTheEndsOnly) {
  struct Case {
    std::string text;
    std::string trimmed;
  };
  const Case cases[] = {
      {" \t\n\v\f\r a b \r\n", "a b"},
      {"\xC2\x85\xC2\xA0" "x\xE1\x9A\x80", "x"},
      {"\xE2\x80\x80\xE2\x80\x8A\xE2\x80\xA8\xE2\x80\xA9\xE2\x80\xAF\xE2\x81\x9F\xE3\x80\x80" "x"
       "\xE3\x80\x80",
       "x"},
      {"a\xE3\x80\x80" "b", "a\xE3\x80\x80" "b"},
      {"\xE2\x80\x8B" "x", "\xE2\x80\x8B" "x"},  // a zero-width space is not white space
      {"\xEF\xBB\xBF" "x", "\xEF\xBB\xBF" "x"},
      {"\xFF x \xFF", "\xFF x \xFF"},
      {"\x80 x", "\x80 x"},
      {"   ", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(trim_white_space(c.text), c.trimmed);
  }
  // Each one-sided form leaves the other end's space in place.
  EXPECT_EQ(trim_white_space_start(" a "), "a ");
  EXPECT_EQ(trim_white_space_end(" a "), " a");
}

}  // namespace
}  // namespace kestrune::setup
