#include "json_text.hpp"

#include <array>
#include <charconv>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kestrune {

namespace {

// Whether the writer escapes a byte: a quote, a backslash and anything below
// U+0020. Bytes of 0x80 and above never count.
constexpr std::array<bool, 256> kEscaped = [] {
  std::array<bool, 256> escaped{};
  for (int c = 0; c < 0x20; ++c) escaped[c] = true;
  escaped['"'] = true;
  escaped['\\'] = true;
  return escaped;
}();

#if defined(__SSE2__)
// One bit for each of the sixteen bytes at `p` that the writer escapes.
unsigned escaped_bits(const char* p) {
  const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  // Below U+0020 as unsigned bytes: the minimum with 0x1F is the byte itself.
  const __m128i low = _mm_cmpeq_epi8(_mm_min_epu8(x, _mm_set1_epi8(0x1F)), x);
  const __m128i hit = _mm_or_si128(low, _mm_or_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8('"')),
                                                     _mm_cmpeq_epi8(x, _mm_set1_epi8('\\'))));
  return static_cast<unsigned>(_mm_movemask_epi8(hit));
}
#endif

// The first byte from `p` on, in the text from `begin` to `end`, that the
// writer escapes; `end` when there is none. Almost all of a book's text needs
// none: it is looked through sixteen bytes at a time, and its last few bytes
// as the sixteen that end the text, which overlap bytes already seen.
const char* next_escaped(const char* begin, const char* p, const char* end) {
#if defined(__SSE2__)
  for (; end - p >= 32; p += 32) {
    if (const unsigned bits = escaped_bits(p) | escaped_bits(p + 16) << 16) return p + __builtin_ctz(bits);
  }
  for (; end - p >= 16; p += 16) {
    if (const unsigned bits = escaped_bits(p)) return p + __builtin_ctz(bits);
  }
  if (p != end && end - begin >= 16) {
    const unsigned bits = escaped_bits(end - 16) >> (16 - (end - p));
    return bits ? p + __builtin_ctz(bits) : end;
  }
#else
  (void)begin;
#endif
  while (p != end && !kEscaped[static_cast<unsigned char>(*p)]) ++p;
  return p;
}

}  // namespace

void append_json_string(std::string& out, std::string_view text) {
  out.push_back('"');
  append_json_chars(out, text);
  out.push_back('"');
}

void append_json_chars(std::string& out, std::string_view text) {
  static constexpr char hex[] = "0123456789abcdef";
  // Runs that need no escape go in whole.
  const char* begin = text.data();
  const char* end = begin + text.size();
  const char* run = begin;
  for (const char* p = next_escaped(begin, begin, end); p != end; p = next_escaped(begin, run, end)) {
    out.append(run, static_cast<std::size_t>(p - run));
    run = p + 1;
    const auto c = static_cast<unsigned char>(*p);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        out += "\\u00";
        out.push_back(hex[c >> 4]);
        out.push_back(hex[c & 0xf]);
    }
  }
  out.append(run, static_cast<std::size_t>(end - run));
}

void append_json_int(std::string& out, std::int64_t value) {
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, res.ptr);
}

void append_json_uint(std::string& out, std::uint64_t value) {
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, res.ptr);
}

std::string json_string(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  append_json_string(out, text);
  return out;
}

}  // namespace kestrune
