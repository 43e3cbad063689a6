// Launcher version texts and their order: up to three dot-separated decimal components, an
// optional leading "v", suffixes after "-" or "+" ignored per component.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tessaron::core {

// Component `n` (from 0) of a version text: leading lower-case "v"s dropped, the piece cut at
// its first "-" or "+", read as a non-negative decimal 64-bit number; 0 when the piece is
// missing, empty, holds anything but digits or does not fit.
[[nodiscard]] std::int64_t version_component(std::string_view text, std::size_t n);
// -1, 0 or 1 by the first three components; later components are never compared.
[[nodiscard]] int compare_versions(std::string_view a, std::string_view b);
[[nodiscard]] bool is_newer_version(std::string_view offered, std::string_view running);

}  // namespace tessaron::core
