/*
 * Tests how embedded web page files are served. A request path resolves to an exact entry, then to
 * the path plus ".html", then to the path plus "/index.html", and otherwise to "/index.html". The
 * tests also cover the fixed Content-Security-Policy string and Brotli decompression checked
 * against each entry's recorded size. Two tests check the real embedded table against the build
 * output directory TESSARON_UI_DIST, comparing file set, bytes, order and the references inside
 * the document.
 */
#include "tessaron/assets/assets.hpp"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

namespace tessaron::assets {
namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& file) {
  // Binary mode keeps the bytes unchanged, so they compare byte for byte with the decompressed
  // table contents.
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::uint8_t> brotli(std::string_view text) {
  // The buffer is sized from the encoder's worst-case bound, and `size` goes in as its capacity
  // and comes back as the bytes written, which the resize below trims to.
  std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(text.size()) + 16);
  std::size_t size = out.size();
  // EXPECT rather than ASSERT, because gtest's ASSERT macros can only be used in functions
  // returning void.
  EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                                    reinterpret_cast<const std::uint8_t*>(text.data()), &size,
                                    out.data()));
  out.resize(size);
  return out;
}

// Sorted by path, as the generated table is.
const Asset kFixture[] = {
    {"/a", "application/octet-stream", {}, 0}, {"/about.html", "text/html", {}, 0},
    {"/docs/index.html", "text/html", {}, 0},  {"/index.html", "text/html", {}, 0},
    {"/settings.html", "text/html", {}, 0},    {"/settings/index.html", "text/html", {}, 0},
};

TEST(ServingRule, TriesExactThenHtmlThenIndexThenTheDocument) {
  // For "/about" there is no exact entry, so the ".html" step yields "/about.html". For "/docs/",
  // the candidates "/docs/", "/docs/.html" and "/docs//index.html" are all absent, so the document
  // is served. "/A" shows matching is case-sensitive, and the last case shows a query string is
  // not stripped.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"/a", "/a"},
      {"/about.html", "/about.html"},
      {"/about", "/about.html"},
      {"/docs", "/docs/index.html"},
      {"/settings", "/settings.html"},  // ".html" is tried before "/index.html"
      {"/index.html", "/index.html"},
      {"/", "/index.html"},
      {"", "/index.html"},
      {"/missing", "/index.html"},
      {"/docs/", "/index.html"},
      {"/A", "/index.html"},
      {"/about.html?x=1", "/index.html"},
  };
  // Streaming `request` into each assertion names the failing case in the output.
  for (const auto& [request, served] : cases) {
    const Asset* asset = resolve_asset(kFixture, request);
    ASSERT_NE(asset, nullptr) << request;
    EXPECT_EQ(asset->path, served) << request;
  }
}

TEST(ServingRule, ThePolicyAllowsOnlyWhatThePageLoads) {
  // Images and media from the page and data: URIs only; connections to the page and to the
  // origin of the chat service's invite counts, nothing else.
  EXPECT_EQ(content_security_policy(),
            "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
            "img-src 'self' data:; media-src 'self' data:; font-src 'self' data:; "
            "connect-src 'self' https://discord.com; "
            "frame-src 'none'; object-src 'none'; base-uri 'none'");
}

TEST(ServingRule, ExactLookupFindsOnlyTheSamePath) {
  EXPECT_EQ(find_asset(kFixture, "/about.html"), &kFixture[1]);
  EXPECT_EQ(find_asset(kFixture, "/about"), nullptr);
  EXPECT_EQ(find_asset(kFixture, "/zzz"), nullptr);
  // An empty table finds nothing, and resolve_asset returns null when the table has no
  // "/index.html" to fall back to.
  EXPECT_EQ(find_asset({}, "/index.html"), nullptr);
  const Asset no_document[] = {{"/a", "text/plain", {}, 0}};
  EXPECT_EQ(resolve_asset(no_document, "/b"), nullptr);
}

TEST(Decompress, RestoresTheBytesAndRefusesBrokenStreams) {
  const std::string text = "<!doctype html><title>Мир</title>";
  const auto packed = brotli(text);
  // The fourth field is the expected uncompressed size in bytes; the Cyrillic letters take two
  // UTF-8 bytes each, so text.size() exceeds the character count.
  const Asset good{"/x", "text/html", packed, text.size()};
  const auto restored = decompress(good);
  ASSERT_TRUE(restored.has_value());
  EXPECT_EQ(*restored, text);

  // Even empty input yields a valid Brotli stream, which must decode to an empty string rather
  // than an error.
  const auto empty_packed = brotli("");
  const auto empty = decompress(Asset{"/e", "text/plain", empty_packed, 0});
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(*empty, "");

  const std::uint8_t garbage[] = {0xff, 0x00, 0x13, 0x37};
  // These are a recorded size one byte short, one byte long, a stream cut in half, and bytes that
  // are not a Brotli stream; each must fail with an Io error.
  for (const Asset& bad :
       {Asset{"/x", "text/html", packed, text.size() - 1},
        Asset{"/x", "text/html", packed, text.size() + 1},
        Asset{"/x", "text/html", std::span(packed).first(packed.size() / 2), text.size()},
        Asset{"/x", "text/html", garbage, 4}}) {
    const auto result = decompress(bad);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind(), core::CoreError::Kind::Io);
  }
}

TEST(EmbeddedPage, HoldsEveryBuiltFileExactly) {
  std::set<std::string> built;
  for (const auto& entry : fs::recursive_directory_iterator(TESSARON_UI_DIST)) {
    if (entry.is_regular_file()) {
      // Paths are made relative to the build directory, use forward slashes and get a leading "/",
      // matching the table's form.
      built.insert("/" + fs::relative(entry.path(), TESSARON_UI_DIST).generic_string());
    }
  }
  std::set<std::string> packed;
  for (const Asset& asset : asset_table()) {
    packed.insert(std::string(asset.path));
    const auto bytes = decompress(asset);
    ASSERT_TRUE(bytes.has_value()) << asset.path;
    // substr(1) drops the leading "/"; appending an absolute path with operator/ would replace the
    // directory instead.
    EXPECT_EQ(*bytes, read_file(fs::path(TESSARON_UI_DIST) / asset.path.substr(1))) << asset.path;
  }
  EXPECT_EQ(packed, built);
  // The real table must be sorted by path, like the fixture.
  EXPECT_TRUE(std::is_sorted(asset_table().begin(), asset_table().end(),
                             [](const Asset& a, const Asset& b) { return a.path < b.path; }));
}

TEST(EmbeddedPage, AnswersTheDocumentForUnknownPathsAndItsFilesByPath) {
  // This overload searches the embedded table; "/settings" must end at the document.
  const Asset* document = resolve_asset("/settings");
  ASSERT_NE(document, nullptr);
  EXPECT_EQ(document->path, "/index.html");
  EXPECT_EQ(document->mime_type, "text/html");
  const std::string html = decompress(*document).value();
  EXPECT_NE(html.find("<html lang=\"ru\">"), std::string::npos);
  EXPECT_NE(html.find("<div id=\"root\"></div>"), std::string::npos);

  // The document names its script and style sheet by paths that the table serves.
  int named = 0;
  // Each .js and .css entry named in the document counts once; exactly two must be named, and
  // every one must resolve to itself.
  for (const Asset& asset : asset_table()) {
    if (asset.path.ends_with(".js") || asset.path.ends_with(".css")) {
      if (html.find(std::string(asset.path)) != std::string::npos) ++named;
      EXPECT_EQ(resolve_asset(asset.path), &asset);
    }
    if (asset.path.ends_with(".woff2")) {
      EXPECT_EQ(asset.mime_type, "font/woff2");
    }
  }
  EXPECT_EQ(named, 2);
}

}  // namespace
}  // namespace tessaron::assets
