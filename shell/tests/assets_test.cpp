/*
 * Checks the order AssetTable::lookup tries paths in, that Brotli entries come back decompressed
 * while cut or garbled streams fail, and which MIME type a path's extension selects.
 */
#include "tessaron/shell/assets.hpp"

#include <gtest/gtest.h>

namespace tessaron::shell {
namespace {

Asset text_asset(std::string_view text, std::string mime = "text/html") {
  return Asset{std::move(mime), std::vector<std::uint8_t>(text.begin(), text.end()),
               ContentEncoding::Identity};
}

// Fails the test when asset_body answers nothing and then returns an empty string, so the caller's
// comparison fails as well.
std::string body_text(const Asset& asset) {
  auto body = asset_body(asset);
  EXPECT_TRUE(body.has_value());
  return body ? std::string(body->begin(), body->end()) : std::string();
}

TEST(AssetTable, LookupFollowsTheServingRule) {
  AssetTable table;
  table.add("/index.html", text_asset("document"));
  table.add("/about.html", text_asset("about"));
  table.add("/docs/index.html", text_asset("docs"));
  table.add("/assets/app.js", text_asset("script", "text/javascript"));

  // Each path paired with the body it must be served; the four entries added above make every rule
  // reachable.
  const struct {
    std::string_view path;
    std::string_view served;
  } cases[] = {
      {"/assets/app.js", "script"},    // exact
      {"/about", "about"},             // + ".html"
      {"/docs", "docs"},               // + "/index.html"
      {"/", "document"},               // "/" + "/index.html" is not there: the document
      {"/settings", "document"},       // unknown paths answer the document
      {"/assets/APP.js", "document"},  // looked up unchanged: no case folding
  };
  for (const auto& c : cases) {
    const Asset* asset = table.lookup(c.path);
    ASSERT_NE(asset, nullptr) << c.path;
    EXPECT_EQ(body_text(*asset), c.served) << c.path;
  }
}

// The fallback to the document exists only when "/index.html" is in the table; here an unknown
// path gets null.
TEST(AssetTable, WithoutDocumentUnknownPathsAreMissing) {
  AssetTable table;
  table.add("/app.js", text_asset("x"));
  EXPECT_EQ(table.lookup("/other"), nullptr);
  EXPECT_NE(table.lookup("/app.js"), nullptr);
}

TEST(AssetBody, BrotliEntriesAreServedDecompressed) {
  std::string big;
  // About 200 KB of repetitive lines, enough that the compressed form must come out smaller than
  // the text.
  for (int i = 0; i < 20000; ++i) big += "line " + std::to_string(i) + "\n";
  auto packed =
      brotli_compress(std::span(reinterpret_cast<const std::uint8_t*>(big.data()), big.size()));
  ASSERT_TRUE(packed.has_value());
  EXPECT_LT(packed->size(), big.size());
  Asset asset{"text/plain", *packed, ContentEncoding::Brotli};
  EXPECT_EQ(body_text(asset), big);

  // A cut stream and garbage are errors, never a short body.
  Asset cut{"text/plain",
            std::vector<std::uint8_t>(packed->begin(), packed->begin() + packed->size() / 2),
            ContentEncoding::Brotli};
  EXPECT_FALSE(asset_body(cut).has_value());
  Asset garbage{"text/plain", {0xff, 0xff, 0xff, 0xff}, ContentEncoding::Brotli};
  EXPECT_FALSE(asset_body(garbage).has_value());
}

TEST(MimeType, ByExtension) {
  EXPECT_EQ(mime_type_for("/index.html"), "text/html");
  EXPECT_EQ(mime_type_for("/assets/index-DrZrJjTO.js"), "text/javascript");
  EXPECT_EQ(mime_type_for("/assets/inter-latin-wght-normal-x.woff2"), "font/woff2");
  // A path without an extension falls back to the generic binary type.
  EXPECT_EQ(mime_type_for("/blob"), "application/octet-stream");
}

}  // namespace
}  // namespace tessaron::shell
