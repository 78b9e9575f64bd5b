/*
 * Converts text between UTF-8 and UTF-16 and repairs byte strings into valid UTF-8, never failing:
 * each malformed part becomes U+FFFD. next_code_point is the one UTF-8 decoder and append_utf8 the
 * one encoder, shared by both conversions and the repair.
 */
#include "kestrune/fw/wide_text.hpp"

#include <cstdint>

namespace kestrune::fw {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// One to four bytes by size; every caller passes at most U+10FFFF and no surrogate. Example:
// U+00E9 becomes C3 A9.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// Decodes one code point at `i` and moves past it. An invalid sequence
// yields U+FFFD and moves past its maximal subpart: the longest start of a
// valid sequence, or one byte. The bounds of the second byte exclude
// overlongs, surrogates and values above U+10FFFF (Unicode's table 3-7).
char32_t next_code_point(std::string_view s, std::size_t& i) {
  const auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(s[k]); };
  const std::uint8_t b0 = byte(i);
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  int length = 0;
  std::uint8_t low = 0x80, high = 0xBF;
  // C0 and C1 could only begin overlong forms, so they, stray continuation bytes 80 to BF, and F5
  // to FF each fall to the else as one bad byte.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    length = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    length = 3;
    if (b0 == 0xE0) low = 0xA0;
    if (b0 == 0xED) high = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    length = 4;
    if (b0 == 0xF0) low = 0x90;
    if (b0 == 0xF4) high = 0x8F;
  } else {
    ++i;
    return kReplacement;
  }
  // The lead's payload bits: 0x7F >> length keeps five bits for a two-byte lead, four for three,
  // three for four.
  char32_t c = b0 & (0x7F >> length);
  std::size_t k = i + 1;
  for (int n = 1; n < length; ++n, ++k) {
    if (k >= s.size()) {
      i = k;
      return kReplacement;
    }
    const std::uint8_t b = byte(k);
    const std::uint8_t lo = n == 1 ? low : 0x80, hi = n == 1 ? high : 0xBF;
    // The bad byte is not consumed: i stops on it so it is decoded afresh next, and E2 41 yields
    // U+FFFD then 'A'.
    if (b < lo || b > hi) {
      i = k;
      return kReplacement;
    }
    c = (c << 6) | (b & 0x3F);
  }
  i = k;
  return c;
}

}  // namespace

std::string utf8_from_utf16(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      // Example: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600. A lone surrogate of either
      // half becomes U+FFFD.
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = kReplacement;
    }
    append_utf8(out, c);
  }
  return out;
}

std::u16string utf16_from_utf8(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const char32_t c = next_code_point(text, i);
    if (c >= 0x10000) {
      out += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
      out += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
      out += static_cast<char16_t>(c);
    }
  }
  return out;
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    const std::size_t start = i;
    const char32_t c = next_code_point(bytes, i);
    // A real EF BF BD also decodes to U+FFFD; only its three-byte length tells it apart, so valid
    // input is copied byte for byte and each maximal bad subpart becomes one U+FFFD.
    if (c == kReplacement && !(i - start == 3 && bytes.substr(start, 3) == "\xEF\xBF\xBD")) {
      append_utf8(out, kReplacement);
    } else {
      out.append(bytes.substr(start, i - start));
    }
  }
  return out;
}

#ifdef _WIN32
std::string utf8(std::wstring_view text) {
  static_assert(sizeof(wchar_t) == sizeof(char16_t));
  return utf8_from_utf16(std::u16string_view(reinterpret_cast<const char16_t*>(text.data()), text.size()));
}

std::wstring wide(std::string_view text) {
  const std::u16string units = utf16_from_utf8(text);
  return std::wstring(units.begin(), units.end());
}
#endif

}  // namespace kestrune::fw
