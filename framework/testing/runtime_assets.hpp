// An asset table made at run time, as the packer makes it at build time:
// each file Brotli-compressed and keyed by its path, sorted by key, with a
// script-hash list. For tests that serve a few pages of their own.
#pragma once

#include <deque>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "kestrune/fw/assets.hpp"

namespace kestrune::fw::testing {

class RuntimeAssets {
 public:
  RuntimeAssets() = default;
  // `files`: key ("/index.html") to plain content.
  explicit RuntimeAssets(const std::map<std::string, std::string>& files);
  RuntimeAssets(const RuntimeAssets&) = delete;
  RuntimeAssets& operator=(const RuntimeAssets&) = delete;

  // Adds a file, compressed as the packer would.
  void add(std::string key, const std::string& plain);
  // Adds bytes as they are, for a table that holds a damaged file.
  void add_raw(std::string key, std::vector<unsigned char> bytes);
  void add_script_hash(std::string hash);

  // The table as it stands; it stays valid until the next change.
  const AssetTable& table() const { return table_; }

 private:
  void rebuild();

  std::deque<std::string> keys_;
  std::deque<std::vector<unsigned char>> bytes_;
  std::deque<std::string> hash_texts_;
  std::vector<Asset> assets_;
  std::vector<std::string_view> hashes_;
  AssetTable table_;
};

}  // namespace kestrune::fw::testing
