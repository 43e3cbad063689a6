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

// The path of the running executable (/proc/self/exe); none when the system cannot tell.
std::optional<std::filesystem::path> executable_path();

}  // namespace tessaron::platform
