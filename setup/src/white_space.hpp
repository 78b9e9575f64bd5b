// Unicode White_Space without ICU: the setup is also built for Windows, where
// there is no ICU, and the property holds only 25 code points. A native test
// checks this table against ICU over all of Unicode.
#pragma once

#include <string_view>

namespace kestrune::setup {

bool is_white_space(char32_t c);

// `text` without the White_Space characters at its start, at its end, or at
// both ends. Bytes that are not UTF-8 stop the trimming; they are never
// removed or changed.
std::string_view trim_white_space_start(std::string_view text);
std::string_view trim_white_space_end(std::string_view text);
std::string_view trim_white_space(std::string_view text);

}  // namespace kestrune::setup
