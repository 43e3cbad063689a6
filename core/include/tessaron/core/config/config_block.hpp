// The configuration block at the end of the launcher's executable and its fallback file.
// Layout, counted back from the end of the file: L bytes of UTF-8 JSON text, L as an unsigned
// 64-bit little-endian integer, the 16 ASCII bytes "TESSARON_CONFIG1". Nothing points to the
// block; re-branding an executable means replacing its tail.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tessaron::core {

inline constexpr std::string_view kConfigBlockMagic = "TESSARON_CONFIG1";
inline constexpr std::uint64_t kConfigTrailerSize = 24;
// Where the configuration is looked for when the executable carries no valid block, relative
// to the parent of the executable's folder.
inline constexpr std::string_view kConfigFallbackFile = "Resources/tessaron.client.json";

// The text length L that a trailer (the file's last 24 bytes) declares, when the magic matches
// and 1 <= L <= file_size - 24; none otherwise.
std::optional<std::uint64_t> config_block_length(std::span<const char, 24> trailer,
                                                 std::uint64_t file_size);

// The configuration text of the executable at `executable`: its block when the file has one
// whose text is UTF-8, else the fallback file when it is UTF-8 and not blank, else none.
// Reads only the trailer and the text; silent on every failure.
std::optional<std::string> read_baked_config_from(const std::filesystem::path& executable);

}  // namespace tessaron::core
