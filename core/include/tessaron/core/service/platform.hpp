// The platform this launcher is built for and the small path rules of a game start: the
// authentication agent's jar, the Java executable of a build folder, and the nearest existing
// folder of a path (used to decide where the object store lies).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "tessaron/core/base/error.hpp"

namespace tessaron::core {

// The service's enumeration of target platforms, carried as a 32-bit integer. Open: a value
// outside the table is kept as it is and has no name and no key.
enum class Platform : std::int32_t {
  PLATFORM_UNSPECIFIED = 0,
  PLATFORM_WINDOWS_X64 = 1,
  PLATFORM_WINDOWS_X86 = 2,
  PLATFORM_WINDOWS_ARM64 = 3,
  PLATFORM_LINUX = 4,
  PLATFORM_LINUX_I386 = 5,
  PLATFORM_MAC_OS = 6,
  PLATFORM_MAC_OS_ARM64 = 7,
  PLATFORM_LINUX_ARM64 = 8,
};

// The platform of this build: the one line a build for another platform changes.
inline constexpr Platform kCurrentPlatform = Platform::PLATFORM_LINUX;

// The platform sent in the requests that depend on it and whose artifacts a self-update installs.
constexpr Platform current_platform() {
  return kCurrentPlatform;
}

// "PLATFORM_LINUX" and so on; none for 0 and for values outside 1..8.
[[nodiscard]] std::optional<std::string_view> platform_name(std::int32_t value);

// The name without "PLATFORM_", in small letters, "-" for "_" ("windows-x64", "linux");
// none for 0 and for values outside 1..8.
[[nodiscard]] std::optional<std::string> platform_key(std::int32_t value);

// The agent's jar for a game start: "authlib-injector.jar" in the build folder when it is a
// regular file, else the launcher-wide jar when that is one, else a Launch error.
[[nodiscard]] Result<std::filesystem::path> resolve_authlib_jar(
    const std::filesystem::path& build_dir, const std::filesystem::path& launcher_jar);

// The Java executable of a build: `java_bin` (relative to the build folder, "/"-separated) when
// it is usable, else runtime/<platform_key>/bin/java (javaw.exe for "windows..." keys).
[[nodiscard]] std::filesystem::path java_binary_path(const std::filesystem::path& build_dir,
                                                     std::string_view java_bin,
                                                     std::string_view platform_key);

// The path itself or its closest ancestor whose metadata can be read; none when no component
// is left.
[[nodiscard]] std::optional<std::filesystem::path> nearest_existing_ancestor(
    const std::filesystem::path& path);

}  // namespace tessaron::core
