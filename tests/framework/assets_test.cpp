// The page service: answers from a Brotli table with content types and the
// content-security policy extended by the script hashes.
#include <gtest/gtest.h>

#include <array>
#include <deque>
#include <vector>

#include "kestrune/fw/assets.hpp"
#include "runtime_assets.hpp"

namespace kestrune::fw {
namespace {

using testing::RuntimeAssets;

// The base policy has no script-src directive, so serving the page must append one, as the policy
// test below shows; every serve here passes it, though only the page answer carries it.
constexpr std::string_view kPolicy =
    "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; object-src 'none'; "
    "base-uri 'none'; form-action 'none'";

// Each case checks status, content type and the whole body together.
TEST(PageService, AnswersPlainBytesWithTheirContentType) {
  RuntimeAssets t;
  const std::string html = "<!doctype html><title>x</title>";
  const std::string big(200000, 'k');  // larger than one decoder buffer
  t.add("/reader.html", html);
  // The script case also runs with a query suffix, so "?v=2" must be dropped before lookup and
  // must still find the same entry and body.
  t.add("/build/reader.js", big);
  t.add("/shell.css", "body{}");
  // The four-byte constructor keeps the embedded NUL; a plain literal would stop the string at it
  // and the body comparison would miss the tail.
  t.add("/fonts/kestrune-pro.ttf", std::string("\0\1\0\0", 4));
  t.add("/fonts/a.woff2", "w");
  t.add("/icons/mark.svg", "<svg/>");
  // The table is taken only after every add, so it holds all six entries.
  const auto& table = t.table();
  struct Case {
    const char* path;
    const char* type;
    std::string body;
  };
  const Case cases[] = {
      {"/reader.html", "text/html; charset=utf-8", html},
      {"/build/reader.js", "text/javascript; charset=utf-8", big},
      {"/build/reader.js?v=2", "text/javascript; charset=utf-8", big},
      {"/shell.css", "text/css; charset=utf-8", "body{}"},
      {"/fonts/kestrune-pro.ttf", "font/ttf", std::string("\0\1\0\0", 4)},
      {"/fonts/a.woff2", "font/woff2", "w"},
      {"/icons/mark.svg", "image/svg+xml", "<svg/>"},
  };
  for (const auto& c : cases) {
    auto r = serve_asset(table, kPolicy, c.path);
    EXPECT_EQ(r.status, 200) << c.path;
    EXPECT_EQ(r.content_type, c.type) << c.path;
    EXPECT_EQ(r.body, c.body) << c.path;
    // The policy is present exactly when the path is "/reader.html", so scripts, styles, fonts and
    // images never get one, nor does the queried script path.
    EXPECT_EQ(r.content_security_policy.has_value(), std::string_view(c.path) == "/reader.html") << c.path;
  }
}

// Lookup is exact and case-sensitive: upper case, a shorter extension, no leading slash and the
// bare root all give 404, while a stored entry that fails to decompress gives 500, telling missing
// apart from damaged.
TEST(PageService, MissingOrDamagedAssetsAreNotServed) {
  RuntimeAssets t;
  t.add("/reader.html", "x");
  // add_raw stores the bytes as they stand, so the decoder meets them unchanged.
  t.add_raw("/broken.js", {0x1b, 0x20, 0x00});  // Brotli that ends too soon
  const auto& table = t.table();
  for (const char* path : {"/READER.HTML", "/reader.htm", "reader.html", "/", "/nothing.js"}) {
    EXPECT_EQ(serve_asset(table, kPolicy, path).status, 404) << path;
  }
  EXPECT_EQ(serve_asset(table, kPolicy, "/broken.js").status, 500);
}

// Without a script-src, the policy gains "; script-src 'self'" followed by the hashes in the order
// they were added.
TEST(PageService, PolicyGetsScriptSrcWithSelfAndTheHashes) {
  RuntimeAssets t;
  t.add("/reader.html", "x");
  t.add_script_hash("'sha256-AAAA'");
  t.add_script_hash("'sha256-BBBB'");
  auto r = serve_asset(t.table(), kPolicy, "/reader.html");
  EXPECT_EQ(*r.content_security_policy,
            std::string(kPolicy) + "; script-src 'self' 'sha256-AAAA' 'sha256-BBBB'");

  const std::array<std::string_view, 1> one = {"'sha256-C'"};
  // An existing script-src keeps its own sources, even 'none', and gets 'self' and then the hash
  // appended after them.
  EXPECT_EQ(policy_with_hashes("default-src 'self'; script-src 'none'", one),
            "default-src 'self'; script-src 'none' 'self' 'sha256-C'");
  // 'self' is already listed here, so only the hash is added.
  EXPECT_EQ(policy_with_hashes("script-src 'self' https://x", one), "script-src 'self' https://x 'sha256-C'");
  // An empty hash list returns the policy as it came, with no script-src added.
  EXPECT_EQ(policy_with_hashes(kPolicy, {}), kPolicy);
}

}  // namespace
}  // namespace kestrune::fw
