// Small ASCII text helpers shared by the parsers and the URL rules: lower-casing, trimming
// and hexadecimal digits. Bytes outside ASCII pass through untouched.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace tessaron::core {

// Space, tab, line feed, vertical tab, form feed, carriage return.
[[nodiscard]] constexpr bool is_ascii_space(char c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}

// A-Z become a-z; every other byte stays.
[[nodiscard]] std::string ascii_lower(std::string_view text);

// The text without leading and trailing ASCII white space.
[[nodiscard]] std::string_view trim_ascii_space(std::string_view text);

// The value of a hexadecimal digit (either case), or -1.
[[nodiscard]] constexpr int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Two lower-case hexadecimal digits a byte.
[[nodiscard]] std::string lower_hex(std::span<const std::uint8_t> bytes);

}  // namespace tessaron::core
