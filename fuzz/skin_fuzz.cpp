// Fuzzes the drawing of a head from a skin PNG (libpng under setjmp, the size rule, the
// conversions, the blend). Whatever is drawn must be a PNG of an 8s x 8s image holding only
// IHDR, IDAT and IEND.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>

#include "tessaron/core/account/head_render.hpp"

namespace {

std::uint32_t be32(const std::string& s, std::size_t at) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(s[at])) << 24 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + 1])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + 2])) << 8 |
         static_cast<unsigned char>(s[at + 3]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto head = tessaron::core::render_player_head(std::span(data, size));
  if (!head) {
    if (head.error().code() != "skin") std::abort();
    return 0;
  }
  const std::string& png = *head;
  if (png.size() < 8 + 25 + 12 || png.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0) std::abort();
  const std::uint32_t side = be32(png, 16);
  if (side == 0 || side % 8 != 0 || be32(png, 20) != side) std::abort();
  std::string types;
  for (std::size_t at = 8; at + 12 <= png.size(); at += 12 + be32(png, at)) {
    const std::string type = png.substr(at + 4, 4);
    if (type != "IHDR" && type != "IDAT" && type != "IEND") std::abort();
    types += type[1];
  }
  if (!types.starts_with("HD") || !types.ends_with("E")) std::abort();
  return 0;
}
