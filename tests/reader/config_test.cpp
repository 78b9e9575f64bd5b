// The reader's compiled-in configuration and the embedded page it serves.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>

#include "config.hpp"
#include "kestrune/fw/operations.hpp"
#include "page_assets.hpp"

namespace kestrune {
namespace {

using namespace std::string_view_literals;

// The context keeps the address of the asset table it is built from, not a copy of it. The one
// window starts centred with no set position, hidden, and without system decorations, so the page
// supplies the title bar through its own drag region.
TEST(ReaderContext, IdentityAndTheWindowMain) {
  const auto context = build_reader_context(page_assets());
  EXPECT_EQ(context.identifier, "app.kestrune.reader");
  EXPECT_EQ(context.product_name, "Kestrune Reader");
  EXPECT_EQ(context.version, "1.0.1");
  EXPECT_EQ(context.package_name, "kestrune-reader");
  EXPECT_EQ(context.description, "Kestrune Reader \xE2\x80\x94 read a copy and mark it");
  EXPECT_EQ(context.assets, &page_assets());

  ASSERT_EQ(context.windows.size(), 1u);
  const auto& w = context.windows.front();
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.page, "reader.html");
  EXPECT_EQ(w.title, "Kestrune Reader");
  EXPECT_EQ(w.width, 1100);
  EXPECT_EQ(w.height, 800);
  EXPECT_EQ(w.min_width, 640);
  EXPECT_EQ(w.min_height, 480);
  EXPECT_TRUE(w.center);
  EXPECT_FALSE(w.position.has_value());
  EXPECT_FALSE(w.visible);
  EXPECT_FALSE(w.decorations);
  EXPECT_FALSE(w.file_drop);
  // Everything else keeps the host layer's defaults.
  const fw::WindowConfig defaults;
  // Comparing with a default-built config keeps this test true if the host layer changes those
  // defaults.
  EXPECT_EQ(w.resizable, defaults.resizable);
  EXPECT_EQ(w.maximizable, defaults.maximizable);
  EXPECT_EQ(w.minimizable, defaults.minimizable);
  EXPECT_EQ(w.closable, defaults.closable);
  EXPECT_EQ(w.focused, defaults.focused);
  EXPECT_EQ(w.data_folder, defaults.data_folder);
}

TEST(ReaderContext, PolicyWordForWord) {
  const auto context = build_reader_context(page_assets());
  EXPECT_EQ(context.content_security_policy,
            "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; "
            "object-src 'none'; base-uri 'none'; form-action 'none'");
  // At 130 bytes, any added or dropped space between directives shows up here as well as in the
  // text.
  EXPECT_EQ(context.content_security_policy.size(), 130u);
}

// Grants go to "main" exactly and to labels such as "copy-3" and "copy-12". Bare "copy", a cut or
// lengthened "main", and the empty label get nothing, not even the core default set. Showing the
// window and setting progress stay refused even in the reader's own windows.
TEST(ReaderContext, ReaderWindowsHoldTheFiveGrantsAndOthersNone) {
  const auto context = build_reader_context(page_assets());
  const std::string_view granted[] = {fw::op::kDialogOpen, fw::op::kWindowClose, fw::op::kWindowMinimize,
                                      fw::op::kWindowToggleMaximize, fw::op::kWindowStartDragging};
  const std::string_view withheld[] = {fw::op::kWindowShow, fw::op::kWindowSetProgress};

  for (auto label : {"main"sv, "copy-3"sv, "copy-12"sv}) {
    SCOPED_TRACE(label);
    for (auto name : granted) EXPECT_TRUE(context.allows(label, name)) << name;
    for (auto name : fw::op::core_default_set()) EXPECT_TRUE(context.allows(label, name)) << name;
    for (auto name : withheld) EXPECT_FALSE(context.allows(label, name)) << name;
  }
  for (auto label : {"other"sv, "copy"sv, "mai"sv, "main-2"sv, ""sv}) {
    SCOPED_TRACE(label);
    for (auto name : granted) EXPECT_FALSE(context.allows(label, name)) << name;
    for (auto name : fw::op::core_default_set()) EXPECT_FALSE(context.allows(label, name)) << name;
  }
}

TEST(PageAssets, KeysAreSortedForTheLookUp) {
  const auto& assets = page_assets().assets;
  ASSERT_FALSE(assets.empty());
  // adjacent_find with !(a < b) stops at the first pair that is not strictly rising. Reaching
  // end() therefore means every key is below the next, with no duplicates, which the sorted
  // look-up needs.
  EXPECT_TRUE(std::adjacent_find(assets.begin(), assets.end(), [](const fw::Asset& a, const fw::Asset& b) {
                return !(a.key < b.key);
              }) == assets.end());
}

TEST(PageAssets, ServesTheReaderFilesPlainWithTheirTypes) {
  const auto context = build_reader_context(page_assets());
  struct Case {
    std::string_view path;
    std::string_view type;
    std::string_view begins;  // the plain file's first bytes
    std::string_view holds;   // and something it holds
  };
  // An empty "begins" or "holds" checks nothing, because starts_with("") holds and find("")
  // returns 0.
  const Case cases[] = {
      {"/reader.html", "text/html; charset=utf-8", "<!DOCTYPE html>", "build/reader.js"},
      {"/build/reader.js", "text/javascript; charset=utf-8", "", "\"copy_wanted\""},
      {"/fonts/kestrune-pro.ttf", "font/ttf", std::string_view("\0\1\0\0", 4), "EB Garamond"},
      {"/fonts/newsreader-roman-latin.woff2", "font/woff2", "wOF2", ""},
      {"/fonts/newsreader-italic-latin-ext.woff2", "font/woff2", "wOF2", ""},
      {"/fonts/newsreader.css", "text/css; charset=utf-8", "", "newsreader-roman-latin.woff2"},
      {"/fonts/kestrune-pro.css", "text/css; charset=utf-8", "", "\"Kestrune Pro\""},
      {"/theme/tokens.css", "text/css; charset=utf-8", "", "--chrome:"},
      {"/shell.css", "text/css; charset=utf-8", "", "#titlebar"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const auto answer = fw::serve_asset(page_assets(), context.content_security_policy, c.path);
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.content_type, c.type);
    EXPECT_TRUE(answer.body.starts_with(c.begins));
    EXPECT_NE(answer.body.find(c.holds), std::string::npos);
  }
}

TEST(PageAssets, ThePageIsTheShellWithNothingInline) {
  const auto answer = fw::serve_asset(page_assets(), kReaderContentSecurityPolicy, "/reader.html");
  ASSERT_EQ(answer.status, 200);
  const std::string& html = answer.body;
  for (auto part : {"<html lang=\"en\">"sv, "<meta charset=\"utf-8\">"sv,
                    "content=\"width=device-width, initial-scale=1\""sv, "<title>Kestrune Reader</title>"sv,
                    "<div id=\"titlebar\" data-drag-region=\"deep\"></div>"sv, "<div id=\"reader\"></div>"sv,
                    "<script type=\"module\" src=\"build/reader.js\"></script>"sv}) {
    EXPECT_NE(html.find(part), std::string::npos) << part;
  }
  // The four style sheets, in this order.
  std::size_t at = 0;
  // Each search starts where the last sheet was found, so a sheet linked before the one listed
  // ahead of it fails the test.
  for (auto sheet : {"theme/tokens.css"sv, "fonts/newsreader.css"sv, "fonts/kestrune-pro.css"sv, "shell.css"sv}) {
    const auto found = html.find("href=\"" + std::string(sheet) + "\"", at);
    ASSERT_NE(found, std::string::npos) << sheet;
    at = found;
  }
  // The policy's 'unsafe-inline' for styles would allow an inline style element, but the page
  // keeps none.
  EXPECT_EQ(html.find("<style"), std::string::npos);
  // With no inline scripts, no page needs hashes of its own; only the table-wide script hashes
  // reach its policy.
  for (const auto& page : page_assets().pages) EXPECT_TRUE(page.hashes.empty()) << page.page;
}

TEST(PageAssets, PagePolicyAddsSelfAndEveryScriptHash) {
  const auto& table = page_assets();
  std::size_t scripts = 0;
  // The bool adds 0 or 1, so scripts counts keys ending in .js or .mjs, one hash being expected
  // for each.
  for (const auto& a : table.assets) scripts += a.key.ends_with(".js") || a.key.ends_with(".mjs");
  ASSERT_EQ(table.script_hashes.size(), scripts);
  ASSERT_GE(scripts, 1u);

  // The page's header is the base policy, then "; script-src 'self'", then each hash after a space
  // in table order. With one hash H it ends "form-action 'none'; script-src 'self' H".
  std::string expected = std::string(kReaderContentSecurityPolicy) + "; script-src 'self'";
  for (auto hash : table.script_hashes) {
    // 53 = 8 for "'sha256-", 44 for the base64 of a 32-byte SHA-256 digest ending in one "=", and
    // 1 for the closing quote.
    EXPECT_EQ(hash.size(), 53u) << hash;
    EXPECT_TRUE(hash.starts_with("'sha256-") && hash.ends_with("='")) << hash;
    (expected += ' ') += hash;
  }
  const auto answer = fw::serve_asset(table, kReaderContentSecurityPolicy, "/reader.html");
  ASSERT_TRUE(answer.content_security_policy.has_value());
  EXPECT_EQ(*answer.content_security_policy, expected);

  const auto script = fw::serve_asset(table, kReaderContentSecurityPolicy, "/build/reader.js");
  // Only the HTML page carries a policy; a script answer has none.
  EXPECT_FALSE(script.content_security_policy.has_value());
}

TEST(PageAssets, MissingKeysAnswerNotFound) {
  // Look-up is exact and case-sensitive and needs the leading slash. "/" serves no default page,
  // and "/build/" matches no file.
  for (auto path : {"/nothing.html"sv, "/reader.ts"sv, "/Reader.html"sv, "reader.html"sv, "/build/"sv, "/"sv}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(fw::serve_asset(page_assets(), kReaderContentSecurityPolicy, path).status, 404);
  }
}

}  // namespace
}  // namespace kestrune
