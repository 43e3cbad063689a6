/*
 * Builds named log fields: text passes its value through debug_quote, display keeps it as given,
 * path uses the path's native string form, and flag writes true or false.
 */
#include "tessaron/core/base/error.hpp"
#include "tessaron/core/base/log.hpp"

namespace tessaron::core::log {

Field text(std::string_view name, std::string_view value) {
  return Field{std::string(name), debug_quote(value)};
}

Field display(std::string_view name, std::string_view value) {
  return Field{std::string(name), std::string(value)};
}

Field path(std::string_view name, const std::filesystem::path& value) {
  return Field{std::string(name), value.string()};
}

Field flag(std::string_view name, bool value) {
  return Field{std::string(name), value ? "true" : "false"};
}

}  // namespace tessaron::core::log
