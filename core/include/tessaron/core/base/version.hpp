// The launcher's own version, written in the start line, in machine reports and in update checks.
// Its one source is the project's VERSION in the top-level CMakeLists.txt.
#pragma once

#include <string_view>

namespace tessaron::core {

inline constexpr std::string_view kLauncherVersion = TESSARON_VERSION;
inline constexpr int kLauncherVersionMajor = TESSARON_VERSION_MAJOR;
inline constexpr int kLauncherVersionMinor = TESSARON_VERSION_MINOR;
inline constexpr int kLauncherVersionPatch = TESSARON_VERSION_PATCH;

}  // namespace tessaron::core
