// A build's memory setting as the page sees and changes it: the saved value, the default and
// the most the game may get on this computer, and the check of a new value against that limit.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "tessaron/core/config/settings.hpp"

namespace tessaron::core {

// The limit when the computer's memory size cannot be read.
inline constexpr std::uint32_t kUnknownMemoryLimitMb = 16384;

struct MemorySettings {
  std::optional<std::uint32_t> max_memory_mb = {};  // the build's own setting
  std::uint32_t default_memory_mb = 0;
  std::uint32_t allowed_memory_mb = 0;
  friend bool operator==(const MemorySettings&, const MemorySettings&) = default;
};

// `machine_limit` is max_game_memory_mb() of this computer (none: unknown).
[[nodiscard]] std::uint32_t allowed_memory_mb(std::optional<std::uint32_t> machine_limit);
[[nodiscard]] MemorySettings memory_settings(const SettingsSnapshot& settings,
                                             std::string_view build_id,
                                             std::optional<std::uint32_t> machine_limit);
// {"maxMemoryMb": n or null, "defaultMemoryMb", "allowedMemoryMb"}.
[[nodiscard]] nlohmann::ordered_json serialize_memory_settings(const MemorySettings& settings);

// The player's sentence when `requested` is above `limit` (naming the limit in whole GiB);
// none when it may be saved (none requested, or at most the limit).
[[nodiscard]] std::optional<std::string> memory_refusal(std::optional<std::uint32_t> requested,
                                                        std::uint32_t limit);

}  // namespace tessaron::core
