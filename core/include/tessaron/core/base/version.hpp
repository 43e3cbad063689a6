// The launcher's own version, written in the start line, in machine reports and in update checks.
#pragma once

#include <string_view>

namespace tessaron::core {

inline constexpr std::string_view kLauncherVersion = "2.0.4";

}  // namespace tessaron::core
