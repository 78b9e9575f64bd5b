// The page service on Windows: the programs' real asset table, packed by
// Node's Brotli at build time, decoded by the Brotli decoder built from
// Debian's source for Windows, byte for byte against the page folder it
// was packed from.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "kestrune/fw/assets.hpp"
#include "page_assets.hpp"
#include "wine_test.hpp"

namespace kestrune {
namespace {

namespace fs = std::filesystem;
using wine_test::host_file;
using wine_test::read_file;

constexpr std::string_view kPolicy = "default-src 'self'; object-src 'none'";

// The page folder as the packer read it: every file, keyed as the table keys it.
std::vector<std::string> folder_keys(const fs::path& root) {
  std::vector<std::string> keys;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    std::string key = "/";
    key += entry.path().lexically_relative(root).generic_string();
    keys.push_back(std::move(key));
  }
  return keys;
}

TEST(PageServiceOnWindows, EveryAssetDecodesToTheFileItWasPackedFrom) {
  const fs::path folder = host_file("KESTRUNE_PAGE_FOLDER");
  const auto& table = page_assets();
  ASSERT_FALSE(table.assets.empty());
  EXPECT_EQ(table.assets.size(), folder_keys(folder).size());

  bool saw_large = false;
  for (const auto& asset : table.assets) {
    const std::string key(asset.key);
    const auto answer = fw::serve_asset(table, kPolicy, key);
    ASSERT_EQ(answer.status, 200) << key;
    EXPECT_EQ(answer.content_type, fw::content_type_for(key)) << key;
    const std::string plain = read_file(folder / fs::path(key.substr(1)).make_preferred());
    EXPECT_EQ(answer.body.size(), plain.size()) << key;
    EXPECT_TRUE(answer.body == plain) << key << " does not decode to its file";
    EXPECT_EQ(answer.content_security_policy.has_value(), key.ends_with(".html")) << key;
    saw_large = saw_large || plain.size() > 65536;  // more than one decoder buffer
  }
  EXPECT_TRUE(saw_large) << "no asset spans several decoder buffers";
}

TEST(PageServiceOnWindows, CutOrMissingAssetsAreNotServed) {
  const auto& table = page_assets();
  ASSERT_FALSE(table.assets.empty());
  // Every real asset cut short by one byte and by half: the decoder must
  // say the stream ended early rather than hand back what it has.
  for (const auto& asset : table.assets) {
    for (const std::size_t keep : {asset.data.size() - 1, asset.data.size() / 2}) {
      const fw::Asset cut{asset.key, asset.data.first(keep)};
      EXPECT_FALSE(fw::decompress(cut).has_value()) << asset.key << " cut to " << keep << " bytes";
    }
  }
  EXPECT_EQ(fw::serve_asset(table, kPolicy, "/no-such-page.html").status, 404);
}

}  // namespace
}  // namespace kestrune
