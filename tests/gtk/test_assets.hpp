// A small asset table made at run time, as the packer would make it: each
// file Brotli-compressed and keyed by its path, sorted by key.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "kestrune/fw/assets.hpp"

namespace kestrune::fw::gtk_test {

class TestAssets {
 public:
  // `files`: key ("/index.html") to plain content.
  explicit TestAssets(const std::map<std::string, std::string>& files);
  TestAssets(const TestAssets&) = delete;
  TestAssets& operator=(const TestAssets&) = delete;

  const AssetTable& table() const { return table_; }

 private:
  std::vector<std::string> keys_;
  std::vector<std::vector<unsigned char>> blobs_;
  std::vector<Asset> assets_;
  std::vector<std::string_view> hashes_;
  AssetTable table_;
};

// The probe page: an HTML page whose module script (importing a second
// module) exercises the bridge and reports back through commands, and an
// inline script that the policy must stop.
std::map<std::string, std::string> probe_files();

// The reader's policy, as the page service must enforce it.
inline constexpr std::string_view kPolicy =
    "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; object-src 'none'; "
    "base-uri 'none'; form-action 'none'";

}  // namespace kestrune::fw::gtk_test
