// Text between Windows and the programs. Windows speaks UTF-16 and lets a
// name hold unpaired surrogates; children print bytes that need not be
// UTF-8. The programs work in UTF-8 and turn whatever does not convert into
// U+FFFD, so a damaged name or line is shown damaged, never dropped and never
// a failure. Portable, so that its rules are tested natively; the wide-string
// forms are for Windows, where wchar_t is a UTF-16 unit.
#pragma once

#include <string>
#include <string_view>

namespace kestrune::fw {

// UTF-16 to UTF-8; each unpaired surrogate becomes U+FFFD.
std::string utf8_from_utf16(std::u16string_view text);

// UTF-8 to UTF-16; each invalid sequence (by the maximal-subpart rule)
// becomes U+FFFD.
std::u16string utf16_from_utf8(std::string_view text);

// Bytes as UTF-8, each invalid sequence (by the maximal-subpart rule)
// replaced by U+FFFD; valid text comes back unchanged.
std::string utf8_lossy(std::string_view bytes);

#ifdef _WIN32
// The same for the Win32 API's own strings.
std::string utf8(std::wstring_view text);
std::wstring wide(std::string_view text);
#endif

}  // namespace kestrune::fw
