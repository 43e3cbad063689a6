#include "tessaron/core/store/manifest_path.hpp"

#include <algorithm>
#include <string>

namespace tessaron::core {
namespace {

// A control byte could cut the path short where it reaches the system (NUL) or hide what a
// log line shows.
bool has_control_byte(std::string_view path) {
  return std::any_of(path.begin(), path.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7f;
  });
}

// ".tessaron" in any letter case: on a case-insensitive file system ".TESSARON" is the state
// folder too.
bool is_state_folder_name(std::string_view segment) {
  constexpr std::string_view kStateFolder = ".tessaron";
  return segment.size() == kStateFolder.size() &&
         std::equal(segment.begin(), segment.end(), kStateFolder.begin(), [](char a, char b) {
           return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
         });
}

}  // namespace

Result<void> validate_manifest_path(std::string_view path) {
  if (path.empty() || path.front() == '/' || path.find('\\') != std::string_view::npos ||
      has_control_byte(path)) {
    return fail(CoreError::sync("unsafe manifest path: " + std::string(path)));
  }
  std::string_view first_segment;
  for (std::size_t start = 0;;) {
    const std::size_t slash = path.find('/', start);
    const std::string_view segment = path.substr(
        start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (segment.empty() || segment == "." || segment == "..") {
      return fail(CoreError::sync("unsafe segment in manifest path: " + std::string(path)));
    }
    if (start == 0) first_segment = segment;
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  if (is_state_folder_name(first_segment)) {
    return fail(CoreError::sync("manifest path targets client state: " + std::string(path)));
  }
  return {};
}

}  // namespace tessaron::core
