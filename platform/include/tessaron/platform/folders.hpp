// The user's folders and the running executable, as the desktop defines them.
#pragma once

#include <filesystem>
#include <optional>

namespace tessaron::platform {

// The folder of per-user application data that follows the user: $XDG_DATA_HOME, else
// $HOME/.local/share; none when neither yields an absolute path.
std::optional<std::filesystem::path> roaming_data_dir();

// The user's home folder ($HOME when absolute); none otherwise.
std::optional<std::filesystem::path> home_dir();

// The path the running executable was started from: /proc/self/exe as the first call reads it,
// the same path for every later call of the run. The launcher makes the first call as it
// starts, before any update can replace the file. None when the system cannot tell.
std::optional<std::filesystem::path> executable_path();

}  // namespace tessaron::platform
