// Lower-case hexadecimal of bytes, two characters each (the stored seed, the key's signal).
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace tessaron::core::detail {

inline std::string lower_hex(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(bytes.size() * 2);
  for (const std::uint8_t b : bytes) {
    hex.push_back(kDigits[b >> 4]);
    hex.push_back(kDigits[b & 0x0f]);
  }
  return hex;
}

}  // namespace tessaron::core::detail
