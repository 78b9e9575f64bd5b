// What the store asks of Unicode to read a schema's SQL: White_Space, the
// characters of a word, and the full upper-case mapping. With ICU where the
// system has it (Linux), and from tables made from ICU at build time where
// it has none (Windows); a native test holds the two to the same answers
// over every code point.
#pragma once

#include <string>

namespace kestrune::unicode_text {

// White_Space. ASCII (tab, line feed, vertical tab, form feed, carriage
// return and space) is answered without asking ICU or the tables.
bool is_white_space(char32_t c);

// White_Space from U+0080 on: ICU's answer, or the tables'.
bool is_white_space_beyond_ascii(char32_t c);

// A character of a word in SQL: '_', an ASCII letter or digit, or beyond
// ASCII a character that is Alphabetic or a number (Nd, Nl, No).
bool is_word_char(char32_t c);

// Appends the UTF-8 of the full upper-case mapping of `c`, which may be
// several characters (ß gives "SS").
void append_upper(std::string& out, char32_t c);

// Appends the UTF-8 of one code point.
void append_utf8(std::string& out, char32_t c);

}  // namespace kestrune::unicode_text
