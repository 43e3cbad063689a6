// The page's files as the shell serves them: an asset table (request path -> bytes, media type,
// optional Brotli compression), the lookup rule that makes every unknown path answer the
// document, and the content security policy sent with every answer.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tessaron/core/error.hpp"

namespace tessaron::shell {

enum class ContentEncoding : std::uint8_t { Identity, Brotli };

struct Asset {
  std::string mime_type;
  std::vector<std::uint8_t> bytes;  // as stored: compressed when `encoding` says so
  ContentEncoding encoding = ContentEncoding::Identity;
};

class AssetTable {
 public:
  AssetTable() = default;
  // `path` begins with "/"; a later entry with the same path replaces the earlier.
  void add(std::string path, Asset asset);

  // The entry that answers a request path: the path unchanged, else with ".html" appended,
  // else with "/index.html" appended, else "/index.html" itself; none when even that is missing.
  const Asset* lookup(std::string_view request_path) const;

  bool empty() const { return entries_.empty(); }

 private:
  std::map<std::string, Asset, std::less<>> entries_;
};

// The bytes of an asset as the page receives them (decompressed).
[[nodiscard]] core::Result<std::vector<std::uint8_t>> asset_body(const Asset& asset);

// Brotli-compresses `bytes` (for building tables in tests and at build time).
[[nodiscard]] core::Result<std::vector<std::uint8_t>> brotli_compress(
    std::span<const std::uint8_t> bytes);

// The media type for a file name by its extension; "application/octet-stream" when unknown.
std::string_view mime_type_for(std::string_view path);

// The policy sent as the Content-Security-Policy header with every answer of the scheme.
inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; "
    "script-src 'self'; "
    "style-src 'self' 'unsafe-inline'; "
    "img-src 'self' data: blob: https: http:; "
    "media-src 'self' data: blob: https: http:; "
    "font-src 'self' data:; "
    "connect-src 'self' https: http:; "
    "frame-src 'none'; object-src 'none'; base-uri 'none'";

}  // namespace tessaron::shell
