/*
 * Suggests a memory cap for the game: 80% of physical RAM in MiB, rounded down to a 512 MiB step
 * and never below 2048. Unknown RAM gives no value.
 */
#include "tessaron/core/state/memory_limit.hpp"

#include <unistd.h>

#include <algorithm>
#include <cmath>

namespace tessaron::core {

std::optional<std::uint32_t> max_game_memory_mb(std::uint64_t total_bytes) {
  if (total_bytes == 0) return std::nullopt;
  const auto mib = static_cast<std::uint32_t>(total_bytes / 1'048'576);
  const double share = std::clamp(std::floor(mib * 0.8), 0.0, 4294967295.0);
  // For example, 16384 MiB gives 13107, which steps down to 12800. 2048 MiB gives 1638, then 1536,
  // which is raised to 2048.
  const auto stepped = static_cast<std::uint32_t>(share) / 512 * 512;
  return std::max<std::uint32_t>(stepped, 2048);
}

std::optional<std::uint32_t> max_game_memory_mb() {
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long page_size = ::sysconf(_SC_PAGE_SIZE);
  // A failed or non-positive sysconf answer goes through the zero case and so yields nullopt.
  if (pages <= 0 || page_size <= 0) return max_game_memory_mb(0);
  return max_game_memory_mb(static_cast<std::uint64_t>(pages) *
                            static_cast<std::uint64_t>(page_size));
}

}  // namespace tessaron::core
