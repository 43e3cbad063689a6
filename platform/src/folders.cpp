#include "tessaron/platform/folders.hpp"

#include <cstdlib>
#include <system_error>

namespace tessaron::platform {
namespace {

std::optional<std::filesystem::path> absolute_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  std::filesystem::path p(value);
  if (!p.is_absolute()) return std::nullopt;
  return p;
}

}  // namespace

std::optional<std::filesystem::path> roaming_data_dir() {
  if (auto data = absolute_env("XDG_DATA_HOME")) return data;
  if (auto home = absolute_env("HOME")) return *home / ".local" / "share";
  return std::nullopt;
}

std::optional<std::filesystem::path> home_dir() { return absolute_env("HOME"); }

std::optional<std::filesystem::path> executable_path() {
  // Read once: after a self-update has renamed a new program over this path, the system reads
  // the link as "<path> (deleted)" for the rest of the run, even once a roll-back has put the
  // old program back, and an update that read it then would install beside the launcher.
  static const std::optional<std::filesystem::path> path =
      []() -> std::optional<std::filesystem::path> {
    std::error_code ec;
    auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return std::nullopt;
    return p;
  }();
  return path;
}

}  // namespace tessaron::platform
