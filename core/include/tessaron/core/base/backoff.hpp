// How long a caller waits before it tries a failed network operation again: exponential in the
// attempt number, capped, with the upper half drawn at random from a cryptographically secure
// source. Downloads, manifest fetches and the token keeper share it; it keeps no state.
#pragma once

#include <chrono>
#include <cstdint>

namespace tessaron::core {

// d = min(base * 2^min(attempt - 1, 16), cap) (attempt 0 counts as 1; a product beyond the
// range of the duration counts as larger than any cap); answers d/2 plus a uniformly random
// part of d/2, so the result lies in [d/2, d]. Negative durations count as zero.
[[nodiscard]] std::chrono::nanoseconds backoff_delay(std::uint32_t attempt,
                                                     std::chrono::nanoseconds base,
                                                     std::chrono::nanoseconds cap);

// The delay ceiling d of backoff_delay, without the random part (for callers' logs and tests).
[[nodiscard]] std::chrono::nanoseconds backoff_ceiling(std::uint32_t attempt,
                                                       std::chrono::nanoseconds base,
                                                       std::chrono::nanoseconds cap);

}  // namespace tessaron::core
