// The embedded page: every file of the built page, Brotli-compressed into the executable at
// build time, with the rule by which the web-view shell answers a request path and the
// content security policy it sends with the document. Nothing is read from disk at run time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "tessaron/core/base/error.hpp"

namespace tessaron::assets {

struct Asset {
  std::string_view path;                 // request path, beginning with "/"
  std::string_view mime_type;            // e.g. "text/html", "font/woff2"
  std::span<const std::uint8_t> brotli;  // the file's bytes, Brotli-compressed
  std::size_t size;                      // the file's size before compression
};

// The page's files, sorted by path.
std::span<const Asset> asset_table();

// The entry with exactly this path, or nullptr.
const Asset* find_asset(std::span<const Asset> table, std::string_view path);

// The entry that answers a request path: the path unchanged, else with ".html" appended,
// else with "/index.html" appended, else "/index.html" itself; nullptr only for a table
// without a document.
const Asset* resolve_asset(std::span<const Asset> table, std::string_view request_path);
inline const Asset* resolve_asset(std::string_view request_path) {
  return resolve_asset(asset_table(), request_path);
}

// The policy sent with the document.
std::string_view content_security_policy();

// The file's original bytes.
[[nodiscard]] core::Result<std::string> decompress(const Asset& asset);

}  // namespace tessaron::assets
