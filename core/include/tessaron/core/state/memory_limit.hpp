// The largest Java heap the launcher offers for a build: 80 % of the computer's memory,
// rounded down to 512 MiB steps, never below 2048 MiB.
#pragma once

#include <cstdint>
#include <optional>

namespace tessaron::core {

// For a computer with `total_bytes` of physical memory; none when that is 0 (unknown).
std::optional<std::uint32_t> max_game_memory_mb(std::uint64_t total_bytes);
// For this computer.
std::optional<std::uint32_t> max_game_memory_mb();

}  // namespace tessaron::core
