/*
 * Looks up embedded assets by key in a table sorted by key, gathers the script hashes a page may
 * run, names a content type from a key's ending, and writes hashes into a content security
 * policy's script-src directive.
 */
#include "kestrune/fw/assets.hpp"

#include <algorithm>
#include <array>

namespace kestrune::fw {

// A binary search: `assets` must be sorted ascending by key, or a present key may be missed; null
// unless a key equals `key` exactly.
const Asset* AssetTable::find(std::string_view key) const {
  auto it = std::lower_bound(assets.begin(), assets.end(), key,
                             [](const Asset& a, std::string_view k) { return a.key < k; });
  if (it == assets.end() || it->key != key) return nullptr;
  return &*it;
}

// Shared script hashes come first, then those of every page entry for `key`; an unknown page gets
// the shared ones alone.
std::vector<std::string_view> AssetTable::hashes_for_page(std::string_view key) const {
  std::vector<std::string_view> out(script_hashes.begin(), script_hashes.end());
  for (const auto& page : pages) {
    if (page.page == key) out.insert(out.end(), page.hashes.begin(), page.hashes.end());
  }
  return out;
}

std::string content_type_for(std::string_view key) {
  struct Type {
    std::string_view extension;
    std::string_view type;
  };
  static constexpr std::array<Type, 16> types = {{
      {".html", "text/html; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".json", "application/json"},
      {".map", "application/json"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".ttf", "font/ttf"},
      {".otf", "font/otf"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".webp", "image/webp"},
      {".ico", "image/x-icon"},
      {".txt", "text/plain; charset=utf-8"},
      {".md", "text/plain; charset=utf-8"},
  }};
  // The first ending that matches wins, and case counts: "logo.PNG" falls through to the
  // octet-stream default.
  for (const auto& t : types) {
    if (key.size() >= t.extension.size() && key.substr(key.size() - t.extension.size()) == t.extension) {
      return std::string(t.type);
    }
  }
  return "application/octet-stream";
}

namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace

// With no hashes the policy comes back as it stands. Otherwise directives are split on ';',
// trimmed and empties dropped; script-src gains 'self' and the hashes, or is added if absent:
// "default-src 'self'; script-src https:" with hash h becomes "default-src 'self'; script-src
// https: 'self' h".
std::string policy_with_hashes(std::string_view policy, std::span<const std::string_view> hashes) {
  if (hashes.empty()) return std::string(policy);
  std::vector<std::string> directives;
  bool extended = false;
  std::size_t start = 0;
  // Running while start equals the size still takes a last directive with no ';' after it; end + 1
  // then passes the size.
  while (start <= policy.size()) {
    const auto end = std::min(policy.find(';', start), policy.size());
    const auto directive = trim(policy.substr(start, end - start));
    start = end + 1;
    if (directive.empty()) continue;
    std::string text(directive);
    const auto name = directive.substr(0, directive.find(' '));
    if (name == "script-src") {
      if (text.find(" 'self'") == std::string::npos) text += " 'self'";
      for (auto h : hashes) (text += ' ') += h;
      extended = true;
    }
    directives.push_back(std::move(text));
  }
  if (!extended) {
    std::string text = "script-src 'self'";
    for (auto h : hashes) (text += ' ') += h;
    directives.push_back(std::move(text));
  }
  std::string out;
  for (const auto& d : directives) {
    if (!out.empty()) out += "; ";
    out += d;
  }
  return out;
}

}  // namespace kestrune::fw
