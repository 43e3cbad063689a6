// How the running launcher is installed, which decides whether and how it may replace itself:
// a plain executable, an AppImage, an application bundle, or a place it must leave alone.
// Worked out at every call from the environment and the path the launcher was started from.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace tessaron::core {

struct InstallTarget {
  enum class Kind : std::uint8_t { Executable, AppImage, AppBundle, Managed };
  Kind kind = Kind::Managed;
  std::filesystem::path path;  // the file or folder an update replaces (not for Managed)
  std::string reason;          // why self-update is refused (Managed only)

  static InstallTarget executable(std::filesystem::path p) {
    return {Kind::Executable, std::move(p), {}};
  }
  static InstallTarget app_image(std::filesystem::path p) {
    return {Kind::AppImage, std::move(p), {}};
  }
  static InstallTarget app_bundle(std::filesystem::path p) {
    return {Kind::AppBundle, std::move(p), {}};
  }
  static InstallTarget managed(std::string why) { return {Kind::Managed, {}, std::move(why)}; }
  friend bool operator==(const InstallTarget&, const InstallTarget&) = default;
};

// Reads one environment variable as raw text; none when unset.
using EnvLookup = std::function<std::optional<std::string>(const char* name)>;
[[nodiscard]] EnvLookup process_environment();

// The rules in order: an AppImage that describes us (`appimage` an absolute path to an existing
// regular file while the executable lies inside $APPDIR; any other value counts as unset, since
// every program an AppImage starts inherits the variable); no executable path ("unknown
// executable path"); the canonical path's text inside "/AppTranslocation/", under a system
// prefix ("installed under /usr/" …) or under $ProgramFiles / $ProgramFiles(x86) (a
// case-insensitive text prefix: "installed for all users"); the nearest path or ancestor with
// the extension "app"; else the executable itself.
[[nodiscard]] InstallTarget classify_install_target(
    const std::optional<std::string>& appimage,
    const std::optional<std::filesystem::path>& executable, const EnvLookup& env);

// The classification of this process: $APPIMAGE and the path its executable was started from
// (platform::executable_path, read once at the start, so an update after a roll-back still
// finds the launcher's own path). Never fails.
[[nodiscard]] InstallTarget detect_install_target();

// `<folder of path>/.tessaron-update`; "." stands in for a missing parent (an empty or root path).
[[nodiscard]] std::filesystem::path update_staging_dir(const std::filesystem::path& path);

}  // namespace tessaron::core
