#include "baked.hpp"

#include "tessaron/core/config/config_block.hpp"
#include "tessaron/platform/folders.hpp"

namespace tessaron::app {
namespace generated {
// Compiled from app/resources/tessaron.client.json at build time (tessaron-bake-config).
extern const std::string_view kBuiltinConfigText;
}  // namespace generated

std::optional<std::string> read_baked_config() {
  // Without the executable's path there is no block and no place for the fallback file.
  const auto executable = platform::executable_path();
  if (!executable) return std::nullopt;
  return core::read_baked_config_from(*executable);
}

const std::string& baked_config_text() {
  // A function-local static is initialised once; concurrent first callers wait for it.
  static const std::string text = [] {
    if (auto found = read_baked_config()) return std::move(*found);
    return std::string(builtin_config_text());
  }();
  return text;
}

std::string_view builtin_config_text() {
  return generated::kBuiltinConfigText;
}

}  // namespace tessaron::app
