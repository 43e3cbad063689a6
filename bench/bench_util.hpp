// Small helpers the whole-process benchmarks share: file contents that do not compress and a
// wall-clock reading.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>

namespace tessaron::bench {

// `size` bytes of a xorshift stream from `seed` (the tail after the last full 8 bytes is zero).
inline std::string content_of(std::size_t size, unsigned seed) {
  std::string out(size, '\0');
  std::uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
  for (std::size_t i = 0; i + 8 <= size; i += 8) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    std::memcpy(out.data() + i, &x, 8);
  }
  return out;
}

inline double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace tessaron::bench
