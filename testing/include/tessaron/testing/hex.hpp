// The bytes a text of hexadecimal digit pairs spells, for fixtures that name digests and seeds
// in hex.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tessaron::testing {

// "0aff" -> {0x0a, 0xff}; an odd last digit is left out, a pair that is no hex number throws
// std::invalid_argument.
inline std::vector<std::uint8_t> bytes_of_hex(std::string_view hex) {
  std::vector<std::uint8_t> out;
  out.reserve(hex.size() / 2);
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

}  // namespace tessaron::testing
