// Text between Windows and the setup. Windows speaks UTF-16 and lets a path
// hold unpaired surrogates; child programs print bytes that need not be
// UTF-8. The setup works in UTF-8 and turns whatever does not convert into
// U+FFFD, so a damaged name or output line is shown damaged, never dropped
// and never a failure.
#pragma once

#include <string>
#include <string_view>

namespace kestrune::setup {

// UTF-16 to UTF-8; each unpaired surrogate becomes U+FFFD.
std::string utf8_from_utf16(std::u16string_view text);

// UTF-8 to UTF-16; each invalid sequence (by the maximal-subpart rule)
// becomes U+FFFD.
std::u16string utf16_from_utf8(std::string_view text);

// Bytes as UTF-8, each invalid sequence (by the maximal-subpart rule)
// replaced by U+FFFD; valid text comes back unchanged.
std::string utf8_lossy(std::string_view bytes);

}  // namespace kestrune::setup
