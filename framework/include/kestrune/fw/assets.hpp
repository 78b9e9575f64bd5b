// The embedded asset table: every file of the page folder, Brotli-compressed
// and keyed by its path ("/reader.html", "/build/reader.js"), with the script
// hashes that the page service adds to the content-security policy, and the
// fonts its style sheets name.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kestrune::fw {

struct Asset {
  std::string_view key;                // "/path" with forward slashes
  std::span<const unsigned char> data; // Brotli bytes
};

struct PageHashes {
  std::string_view page;                    // key of an HTML page
  std::span<const std::string_view> hashes; // its inline scripts and styles
};

struct AssetTable {
  std::span<const Asset> assets;                 // sorted by key, byte order
  std::span<const std::string_view> script_hashes; // "'sha256-...'", folder-walk order
  std::span<const PageHashes> pages;
  // The font-family stacks the style sheets use, each as its families in
  // order (quotes gone; generic names such as "sans-serif" in lower case),
  // and the families the pages bring as web faces of their own.
  std::span<const std::span<const std::string_view>> font_stacks = {};
  std::span<const std::string_view> web_faces = {};

  const Asset* find(std::string_view key) const;
  // The script hash list followed by the page's own list.
  std::vector<std::string_view> hashes_for_page(std::string_view key) const;
};

// The plain bytes of an asset; none when they do not decode.
std::optional<std::string> decompress(const Asset& asset);

// The content type for a key, by its extension.
std::string content_type_for(std::string_view key);

// The policy served with a page: the configured policy with `script-src`
// made or extended by 'self' and the page's hashes.
std::string policy_with_hashes(std::string_view policy, std::span<const std::string_view> hashes);

// One answer of the page service.
struct PageResponse {
  int status = 200;
  std::string content_type;
  std::string body;
  std::optional<std::string> content_security_policy;  // HTML pages only
};

// Answers a request path ("/reader.html", "/build/x.js?v=1" — the query is
// ignored) from the table; 404 with a short text when the key is missing.
PageResponse serve_asset(const AssetTable& table, std::string_view policy, std::string_view path);

}  // namespace kestrune::fw
