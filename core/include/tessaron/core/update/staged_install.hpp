// Turning a downloaded, verified launcher artifact into the program that runs next: unpacking a
// bundle archive, the swap with a backup "<target>.old" and its roll-back, the program to start
// afterwards, and the removal of the backup at the next start. Synchronous file operations.
#pragma once

#include <filesystem>

#include "tessaron/core/base/error.hpp"
#include "tessaron/core/service/proto/service_messages.hpp"
#include "tessaron/core/update/install_target.hpp"

namespace tessaron::core {

// The path to install: the download itself, or for a bundle archive (gzip tar) the first
// top-level "*.app" folder unpacked into `<staging>/bundle`. Entries that are rooted, hold
// "..", link out of the bundle, or are devices or FIFOs are refused.
[[nodiscard]] Result<std::filesystem::path> prepare_staged_update(
    const proto::LauncherArtifact& artifact, const std::filesystem::path& downloaded,
    const std::filesystem::path& staging);

// Moves the installed program (or bundle) to its backup path and `new_path` in its place; on a
// failed move-in the old one is put back. A new program file gets the old one's mode (at least
// user-executable) and is flushed before the swap, the folder after it. The backup is kept:
// it is the way back should the new program not start, and the next start removes it.
[[nodiscard]] Result<void> install_staged_update(const InstallTarget& target,
                                                 const std::filesystem::path& new_path);

// Puts the backup back in place of the newly installed program (when the new one cannot be
// started). Best effort: false when the backup could not be moved back.
bool restore_old_install(const InstallTarget& target);

// The program to start after the swap: the target's path, or for a bundle the first regular
// file (not a link) in its Contents/MacOS, else the bundle itself.
[[nodiscard]] std::filesystem::path relaunch_path(const InstallTarget& target);

// The path with ".old" appended.
[[nodiscard]] std::filesystem::path old_install_path(const std::filesystem::path& path);

// Deletes the backup of the target (as a file, then as a folder tree); nothing for Managed.
// Never fails and logs nothing.
void remove_old_install(const InstallTarget& target);

}  // namespace tessaron::core
