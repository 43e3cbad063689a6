// Where a build lives on disk: its folder under the install folder, its state folder, the
// folder its game runs in, and the object store shared by all builds.
#pragma once

#include <filesystem>
#include <string_view>

#include "tessaron/core/base/error.hpp"
#include "tessaron/core/config/client_config.hpp"

namespace tessaron::core {

// One plain path component: not empty, not "." or "..", without "/", "\" or NUL.
[[nodiscard]] bool is_plain_folder_name(std::string_view name);

// A build id names one folder under installDir, so it must be a plain folder name, and not one
// beginning with ".tessaron" (the launcher's own names). Config error otherwise.
[[nodiscard]] Result<void> check_build_id(std::string_view build_id);

// installDir/<build id>.
[[nodiscard]] Result<std::filesystem::path> profile_dir(const ClientConfig& config,
                                                        std::string_view build_id);
// installDir/<build id>/.tessaron.
[[nodiscard]] Result<std::filesystem::path> profile_state_dir(const ClientConfig& config,
                                                              std::string_view build_id);
// gameDir when set (the same folder for every build), else installDir/<build id>.
[[nodiscard]] Result<std::filesystem::path> game_dir(const ClientConfig& config,
                                                     std::string_view build_id);

// data_dir/objects when installDir lies on the same file system as the data folder (judged by
// their nearest existing ancestors), so that files can be hard-linked from the store into
// build folders; else installDir/.tessaron-cas. Creates nothing.
std::filesystem::path object_store_dir(const std::filesystem::path& install_dir,
                                       const std::filesystem::path& data_dir);

}  // namespace tessaron::core
