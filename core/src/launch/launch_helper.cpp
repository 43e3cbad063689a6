/*
 * Installs the launch helper jar, whose bytes are built into the program, in folder. An existing
 * file is left alone when its content already matches exactly; otherwise the jar is replaced
 * through a temporary file named with the process id and given mode 0644.
 */
#include "tessaron/core/launch/launch_helper.hpp"

#include <unistd.h>

#include <system_error>

#include "tessaron/core/base/file_io.hpp"

namespace tessaron::core {

Result<std::filesystem::path> ensure_launch_helper(const std::filesystem::path& folder) {
  const std::string_view bytes = launch_helper_jar_bytes();
  std::filesystem::path jar = folder / kLaunchHelperJarName;
  if (auto present = detail::read_whole_file(jar); present && *present == bytes) return jar;
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error)
    return fail(CoreError::launch("install launch helper: " + core_error_from_io(error).text()));
  const std::filesystem::path temp =
      folder / (std::string(kLaunchHelperJarName) + ".tes-" + std::to_string(::getpid()));
  if (const int e = detail::replace_file_durably(jar, temp, bytes, 0644); e != 0) {
    return fail(CoreError::launch("install launch helper: " + detail::os_error_text(e)));
  }
  return jar;
}

}  // namespace tessaron::core
