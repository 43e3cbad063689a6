// The name of the launcher's own folder and where that folder lies: the storage name from the
// environment or the configuration block, its cleaning into one safe folder name, and the
// one-time move of a folder of the default name.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "tessaron/core/base/log.hpp"

namespace tessaron::app {

inline constexpr std::string_view kDefaultStorageName = "tessaron";
inline constexpr std::size_t kStorageNameLimit = 48;

// Keeps at most `limit` characters, skipping control characters and / \ : * ? < > | ".
// The input must be well-formed UTF-8.
std::string sanitize_file_name(std::u32string_view text, std::size_t limit);

// Trims white space, cleans with sanitize_file_name(48) and drops every trailing "." and " ".
// The result may be empty. Ill-formed UTF-8 cleans to empty.
std::string sanitize_storage_name(std::string_view raw);

// The storage name from its sources: the environment value (none when unset), then the
// configuration text's `storageName`, then "tessaron".
std::string storage_name_from(const std::optional<std::string>& env_value,
                              std::string_view config_text);

// storage_name_from with TESSARON_STORAGE_NAME and the process's configuration text.
std::string storage_name();

// The launcher folder and the log line of a move made to reach it, for a caller that must hold
// the line back until logging runs.
struct LauncherFolder {
  std::optional<std::filesystem::path> folder;
  std::optional<core::log::Record> move_outcome;
};
LauncherFolder locate_launcher_folder(const std::optional<std::filesystem::path>& roaming,
                                      std::string_view name);

// locate_launcher_folder, writing the outcome line of a move at once.
std::optional<std::filesystem::path> resolve_launcher_folder(
    const std::optional<std::filesystem::path>& roaming, std::string_view name);

}  // namespace tessaron::app
