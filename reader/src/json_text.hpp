// Compact JSON writing with the reader's fixed escaping: `"` and `\` behind a
// backslash, \b \t \n \f \r by name, every other character below U+0020 as
// \u00xx in lower case, and nothing else escaped (neither `/` nor non-ASCII).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kestrune {

void append_json_string(std::string& out, std::string_view text);
// The same string's characters without the quotes around them, for a writer
// that puts the quotes into the text it writes around them.
void append_json_chars(std::string& out, std::string_view text);
void append_json_int(std::string& out, std::int64_t value);
void append_json_uint(std::string& out, std::uint64_t value);

std::string json_string(std::string_view text);

}  // namespace kestrune
