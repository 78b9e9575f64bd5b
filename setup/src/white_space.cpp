#include "white_space.hpp"

#include <array>

namespace kestrune::setup {
namespace {

// The code points and their UTF-8 forms. Every one fits three bytes, so a
// trim only ever compares short byte strings at the ends of the text.
struct Space {
  char32_t code;
  std::string_view utf8;
};

constexpr std::array<Space, 25> kSpaces{{
    {0x0009, "\t"},
    {0x000A, "\n"},
    {0x000B, "\v"},
    {0x000C, "\f"},
    {0x000D, "\r"},
    {0x0020, " "},
    {0x0085, "\xC2\x85"},
    {0x00A0, "\xC2\xA0"},
    {0x1680, "\xE1\x9A\x80"},
    {0x2000, "\xE2\x80\x80"},
    {0x2001, "\xE2\x80\x81"},
    {0x2002, "\xE2\x80\x82"},
    {0x2003, "\xE2\x80\x83"},
    {0x2004, "\xE2\x80\x84"},
    {0x2005, "\xE2\x80\x85"},
    {0x2006, "\xE2\x80\x86"},
    {0x2007, "\xE2\x80\x87"},
    {0x2008, "\xE2\x80\x88"},
    {0x2009, "\xE2\x80\x89"},
    {0x200A, "\xE2\x80\x8A"},
    {0x2028, "\xE2\x80\xA8"},
    {0x2029, "\xE2\x80\xA9"},
    {0x202F, "\xE2\x80\xAF"},
    {0x205F, "\xE2\x81\x9F"},
    {0x3000, "\xE3\x80\x80"},
}};

// The length of the White_Space character that `text` begins with, or 0.
std::size_t space_at_start(std::string_view text) {
  for (const Space& s : kSpaces)
    if (text.starts_with(s.utf8)) return s.utf8.size();
  return 0;
}

// The length of the White_Space character that `text` ends with, or 0. A
// continuation byte cannot begin a character, so a match at the end of
// well-formed text is a whole character.
std::size_t space_at_end(std::string_view text) {
  for (const Space& s : kSpaces)
    if (text.ends_with(s.utf8)) return s.utf8.size();
  return 0;
}

}  // namespace

bool is_white_space(char32_t c) {
  for (const Space& s : kSpaces)
    if (s.code == c) return true;
  return false;
}

std::string_view trim_white_space_start(std::string_view text) {
  while (std::size_t n = space_at_start(text)) text.remove_prefix(n);
  return text;
}

std::string_view trim_white_space_end(std::string_view text) {
  while (std::size_t n = space_at_end(text)) text.remove_suffix(n);
  return text;
}

std::string_view trim_white_space(std::string_view text) {
  return trim_white_space_end(trim_white_space_start(text));
}

}  // namespace kestrune::setup
