// The store's Unicode questions answered by ICU.
#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include <array>

#include "unicode_text.hpp"

namespace kestrune::unicode_text {

// ICU's White_Space property, asked for any code point. Callers rely on it only from U+0080 on.
bool is_white_space_beyond_ascii(char32_t c) {
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE);
}

bool is_word_char(char32_t c) {
  if (c < 0x80) {
    return c == '_' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  }
  // Beyond ASCII, the Alphabetic property is tried first, then the general categories Nd, Nl and
  // No.
  const auto code = static_cast<UChar32>(c);
  if (u_hasBinaryProperty(code, UCHAR_ALPHABETIC)) return true;
  const auto type = u_charType(code);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

void append_upper(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c));
    return;
  }
  // The code point becomes UTF-16: one unit below U+10000, a surrogate pair above it, so two units
  // are always enough.
  UChar src[2];
  std::int32_t src_len = 0;
  U16_APPEND_UNSAFE(src, src_len, static_cast<UChar32>(c));
  std::array<UChar, 16> dst{};
  UErrorCode status = U_ZERO_ERROR;
  // The full mapping can grow (ß gives "SS"), so 16 units are allowed. The empty locale string
  // asks for root-locale rules.
  const std::int32_t len =
      u_strToUpper(dst.data(), static_cast<std::int32_t>(dst.size()), src, src_len, "", &status);
  // If the mapping fails, for example because it does not fit in 16 units, the character goes out
  // unchanged.
  if (U_FAILURE(status)) {
    append_utf8(out, c);
    return;
  }
  // U16_NEXT moves i on by one or two units, joining surrogate pairs back into one code point.
  for (std::int32_t i = 0; i < len;) {
    UChar32 mapped;
    U16_NEXT(dst.data(), i, len, mapped);
    append_utf8(out, static_cast<char32_t>(mapped));
  }
}

}  // namespace kestrune::unicode_text
