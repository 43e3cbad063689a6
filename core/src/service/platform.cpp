/*
 * Maps numeric platform values to their names and to short keys used in folder names, and resolves
 * paths in a build folder. It finds the authlib-injector jar, the Java binary (a build-supplied
 * relative path or the bundled runtime) and the nearest existing ancestor of a path.
 */
#include "tessaron/core/service/platform.hpp"

#include <sys/stat.h>

#include <array>
#include <system_error>

#include "tessaron/core/base/ascii.hpp"

namespace tessaron::core {

namespace {
// Indexed by the numeric platform value; entry 0 is empty and is never returned by platform_name.
constexpr std::array<std::string_view, 9> kPlatformNames = {
    "",
    "PLATFORM_WINDOWS_X64",
    "PLATFORM_WINDOWS_X86",
    "PLATFORM_WINDOWS_ARM64",
    "PLATFORM_LINUX",
    "PLATFORM_LINUX_I386",
    "PLATFORM_MAC_OS",
    "PLATFORM_MAC_OS_ARM64",
    "PLATFORM_LINUX_ARM64",
};

constexpr std::string_view kAuthlibJar = "authlib-injector.jar";

// Uses the error_code overload, so a failed query reads as "not a regular file" instead of
// throwing.
bool regular_file_at(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::is_regular_file(path, error);
}
}  // namespace

// Accepts 1 through 8; 0, negatives and larger values give nullopt.
std::optional<std::string_view> platform_name(std::int32_t value) {
  if (value < 1 || value >= static_cast<std::int32_t>(kPlatformNames.size())) return std::nullopt;
  return kPlatformNames[static_cast<std::size_t>(value)];
}

// Drops the "PLATFORM_" prefix, lowers the rest and turns underscores into dashes. Example: 7
// gives "PLATFORM_MAC_OS_ARM64", which becomes "mac-os-arm64".
std::optional<std::string> platform_key(std::int32_t value) {
  const auto name = platform_name(value);
  if (!name) return std::nullopt;
  std::string key = ascii_lower(name->substr(std::string_view("PLATFORM_").size()));
  for (char& c : key) {
    if (c == '_') c = '-';
  }
  return key;
}

// A jar inside the build takes precedence over the launcher's own copy; neither being a regular
// file is a launch error.
Result<std::filesystem::path> resolve_authlib_jar(const std::filesystem::path& build_dir,
                                                  const std::filesystem::path& launcher_jar) {
  auto in_build = build_dir / kAuthlibJar;
  if (regular_file_at(in_build)) return in_build;
  if (regular_file_at(launcher_jar)) return launcher_jar;
  return fail(CoreError::launch(
      "в сборке нет authlib-injector.jar — без него игра не сможет войти на сервер; положите его "
      "в сборку и опубликуйте её заново"));
}

// Builds the path from java_bin's '/'-separated pieces under build_dir. Empty and "." pieces are
// skipped. A ".." piece, a backslash, or no usable piece falls back to
// runtime/<platform_key>/bin/java (javaw.exe for Windows keys). Example: "jre//bin/java" gives
// build_dir/jre/bin/java, while "../java" gives the runtime path.
std::filesystem::path java_binary_path(const std::filesystem::path& build_dir,
                                       std::string_view java_bin, std::string_view platform_key) {
  if (!java_bin.empty()) {
    std::filesystem::path candidate = build_dir;
    bool rejected = false;
    bool appended = false;
    std::size_t start = 0;
    // The condition lets the final piece after the last slash be read: with no slash left, stop is
    // the end and start then passes it, ending the loop.
    while (start <= java_bin.size()) {
      const std::size_t slash = java_bin.find('/', start);
      const std::size_t stop = slash == std::string_view::npos ? java_bin.size() : slash;
      const std::string_view piece = java_bin.substr(start, stop - start);
      start = stop + 1;
      if (piece.empty() || piece == ".") continue;
      if (piece == ".." || piece.find('\\') != std::string_view::npos) {
        rejected = true;
        break;
      }
      candidate /= std::string(piece);
      appended = true;
    }
    if (!rejected && appended) return candidate;
  }
  const bool windows = platform_key.starts_with("windows");
  return build_dir / "runtime" / std::string(platform_key) / "bin" /
         (windows ? "javaw.exe" : "java");
}

// Walks up from `path` until stat succeeds. A relative path ends at the empty path with nullopt
// (for example "a/b", then "a", then ""). The root is caught by parent_path() returning itself.
std::optional<std::filesystem::path> nearest_existing_ancestor(const std::filesystem::path& path) {
  std::filesystem::path current = path;
  for (;;) {
    // Any failure of the metadata query, not only "not found", moves on to the parent.
    struct stat info {};
    if (::stat(current.c_str(), &info) == 0) return current;
    if (current.empty()) return std::nullopt;
    auto parent = current.parent_path();
    if (parent == current) return std::nullopt;
    current = std::move(parent);
  }
}

}  // namespace tessaron::core
