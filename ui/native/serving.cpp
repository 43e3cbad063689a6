// How a request path finds its entry in the asset table.
#include <algorithm>
#include <string>

#include "tessaron/assets/assets.hpp"

namespace tessaron::assets {

const Asset* find_asset(std::span<const Asset> table, std::string_view path) {
  const auto it = std::lower_bound(table.begin(), table.end(), path,
                                   [](const Asset& a, std::string_view p) { return a.path < p; });
  if (it == table.end() || it->path != path) return nullptr;
  return &*it;
}

const Asset* resolve_asset(std::span<const Asset> table, std::string_view request_path) {
  const std::string path(request_path);
  for (const std::string& candidate : {path, path + ".html", path + "/index.html"}) {
    if (const Asset* asset = find_asset(table, candidate)) return asset;
  }
  // Every other path answers the document, so the page's own routes survive a reload.
  return find_asset(table, "/index.html");
}

// Only what the page loads: its own files, images carried as data: URIs (the brand, the head,
// news banners) and the chat service's invite counts. No other host can be reached, so
// nothing the service sends can make the page call out to a third party.
std::string_view content_security_policy() {
  return "default-src 'self'; "
         "script-src 'self'; "
         "style-src 'self' 'unsafe-inline'; "
         "img-src 'self' data:; "
         "media-src 'self' data:; "
         "font-src 'self' data:; "
         "connect-src 'self' https://discord.com; "
         "frame-src 'none'; object-src 'none'; base-uri 'none'";
}

}  // namespace tessaron::assets
