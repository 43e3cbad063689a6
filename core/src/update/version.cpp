/*
 * Compares dotted version strings such as "v1.2.3" by their first three numeric components, so an
 * offered update counts as newer only when it compares strictly greater than the running one.
 */
#include "tessaron/core/update/version.hpp"

#include <limits>

namespace tessaron::core {

// Returns component n, counted from 0, after any leading 'v's are dropped. A missing or empty
// component, a non-digit, or a value past the int64 maximum gives 0, so "1.x.3" reads as 1.0.3.
std::int64_t version_component(std::string_view text, std::size_t n) {
  while (!text.empty() && text.front() == 'v') text.remove_prefix(1);
  std::string_view piece;
  for (std::size_t index = 0;; ++index) {
    const std::size_t dot = text.find('.');
    if (index == n) {
      piece = text.substr(0, dot);
      break;
    }
    if (dot == std::string_view::npos) return 0;
    text.remove_prefix(dot + 1);
  }
  piece = piece.substr(0, piece.find_first_of("-+"));
  if (piece.empty()) return 0;
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  std::int64_t value = 0;
  for (const char c : piece) {
    if (c < '0' || c > '9') return 0;
    const int digit = c - '0';
    if (value > (kMax - digit) / 10) return 0;
    value = value * 10 + digit;
  }
  return value;
}

int compare_versions(std::string_view a, std::string_view b) {
  for (std::size_t i = 0; i < 3; ++i) {
    const std::int64_t x = version_component(a, i);
    const std::int64_t y = version_component(b, i);
    if (x < y) return -1;
    if (x > y) return 1;
  }
  return 0;
}

bool is_newer_version(std::string_view offered, std::string_view running) {
  return compare_versions(offered, running) == 1;
}

}  // namespace tessaron::core
