// The launch helper jar that the executable carries: the game's main class is started through
// it, so that the game's arguments travel over a pipe instead of the command line.
#pragma once

#include <filesystem>
#include <string_view>

#include "tessaron/core/base/error.hpp"

namespace tessaron::core {

inline constexpr std::string_view kLaunchHelperJarName = "tessaron-launch-helper.jar";

// The bytes of the helper jar built into the program.
std::string_view launch_helper_jar_bytes();

// `<folder>/tessaron-launch-helper.jar`, written (durably, through a temporary file) when it is
// missing or holds other bytes. Launch error "install launch helper: <e>" when it cannot be.
[[nodiscard]] Result<std::filesystem::path> ensure_launch_helper(
    const std::filesystem::path& folder);

}  // namespace tessaron::core
