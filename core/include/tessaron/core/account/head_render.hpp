// The player's head drawn from a skin: the front of the face with the hat layer over it, as a
// small square RGBA PNG for the account chip. Pure: no files, no network, no shared state.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tessaron/core/base/error.hpp"

namespace tessaron::core {

// The widest skin drawn (the height is the width or half of it). Checked from the image
// header before any pixel buffer exists, so a small file cannot claim gigabytes.
inline constexpr std::uint32_t kMaxSkinWidth = 4096;

// App "skin" "картинка скина: <text>": the skin could not be read.
[[nodiscard]] CoreError skin_image_error(std::string_view text);
// App "skin" "лицо скина: <text>": the head could not be written.
[[nodiscard]] CoreError face_encode_error(std::string_view text);

// Decoded rows to 8-bit RGBA: 16-bit samples keep their high byte, grey is copied to R, G, B.
[[nodiscard]] std::vector<std::uint8_t> rgba16_to_rgba8(std::span<const std::uint8_t> pixels);
[[nodiscard]] std::vector<std::uint8_t> gray_alpha_to_rgba8(std::span<const std::uint8_t> pixels);
[[nodiscard]] std::vector<std::uint8_t> gray_alpha16_to_rgba8(std::span<const std::uint8_t> pixels);

// Whether the hat layer is laid over the face: always on square skins; on 2:1 skins only
// when the right half (x >= 32s, the top 32s rows) has a pixel with alpha below 128.
// `rgba` is the 8-bit working image, `width` x `height`.
[[nodiscard]] bool hat_visible(std::span<const std::uint8_t> rgba, std::uint32_t width,
                               std::uint32_t height);

// The head of a skin PNG (width a multiple of 64 up to kMaxSkinWidth, height the width or half
// of it) as a PNG of 8s x 8s opaque RGBA pixels (s = width / 64) holding only IHDR, IDAT and
// IEND. Failures are App "skin" errors as above.
[[nodiscard]] Result<std::string> render_player_head(std::span<const std::uint8_t> skin_png);

}  // namespace tessaron::core
