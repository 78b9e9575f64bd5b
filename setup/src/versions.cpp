#include "versions.hpp"

#include "white_space.hpp"

#include <algorithm>
#include <limits>

namespace kestrune::setup {
namespace {

std::uint64_t piece_number(std::string_view piece) {
  piece = trim_white_space(piece);
  if (piece.starts_with('+')) piece.remove_prefix(1);
  if (piece.empty()) return 0;
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t n = 0;
  for (char c : piece) {
    if (c < '0' || c > '9') return 0;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Checks n * 10 + digit against the maximum without overflowing: "18446744073709551616", one
    // above 2^64 - 1, fails at its last digit and reads as 0.
    if (n > (kMax - digit) / 10) return 0;
    n = n * 10 + digit;
  }
  return n;
}

}  // namespace

std::vector<std::uint64_t> version_parts(std::string_view version) {
  std::vector<std::uint64_t> parts;
  for (;;) {
    // With no dot, substr(0, npos) takes the rest, which becomes the last part.
    const std::size_t dot = version.find('.');
    parts.push_back(piece_number(version.substr(0, dot)));
    if (dot == std::string_view::npos) return parts;
    version.remove_prefix(dot + 1);
  }
}

std::int8_t compare_versions(std::string_view a, std::string_view b) {
  const std::vector<std::uint64_t> pa = version_parts(a);
  const std::vector<std::uint64_t> pb = version_parts(b);
  const std::size_t n = std::max(pa.size(), pb.size());
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint64_t x = i < pa.size() ? pa[i] : 0;
    const std::uint64_t y = i < pb.size() ? pb[i] : 0;
    if (x != y) return x > y ? 1 : -1;
  }
  return 0;
}

}  // namespace kestrune::setup
