// Turning a downloaded, verified launcher artifact into the program that runs next: unpacking a
// bundle archive, the swap with a backup "<target>.old" and its roll-back, the program to start
// afterwards, and the removal of the backup at the next start. Synchronous file operations.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>

#include "tessaron/core/base/error.hpp"
#include "tessaron/core/service/proto/service_messages.hpp"
#include "tessaron/core/update/install_target.hpp"

namespace tessaron::core {

// What a bundle archive may unpack to, in bytes: 32 times the artifact's signed size, at most
// 8 GiB, so that a small signed archive cannot fill the disk beside the launcher.
[[nodiscard]] std::uint64_t unpacked_bundle_limit(std::uint64_t signed_size);

// The path to install: the download itself, or for a bundle archive (gzip tar) the first
// top-level "*.app" folder unpacked into `<staging>/bundle`. Entries that are rooted, hold
// "..", are devices or FIFOs, or are links (symbolic or hard) whose target is rooted or holds
// ".." are refused.
[[nodiscard]] Result<std::filesystem::path> prepare_staged_update(
    const proto::LauncherArtifact& artifact, const std::filesystem::path& downloaded,
    const std::filesystem::path& staging);

// The system calls that the swap is made of, each answering 0 or the errno value of its
// failure. The launcher uses the system's own; tests hand in calls that fail at, or look at the
// disk around, any one of them.
struct SwapCalls {
  // A second name for a file (link(2)).
  std::function<int(const std::filesystem::path& existing, const std::filesystem::path& name)> link;
  // rename(2): replaces what is at `to` in one step.
  std::function<int(const std::filesystem::path& from, const std::filesystem::path& to)> rename;
  // Swaps the two names in one step (renameat2 with RENAME_EXCHANGE).
  std::function<int(const std::filesystem::path& a, const std::filesystem::path& b)> exchange;
  // Puts what was written on the disk: a file, fsync(2); a folder with everything in it,
  // syncfs(2) of the file system that holds it (every file and folder of an unpacked bundle at
  // once, links and all).
  std::function<int(const std::filesystem::path& path)> flush;
};

// The calls of the running system.
[[nodiscard]] const SwapCalls& system_swap_calls();

// Puts `new_path` in place of the installed program (or bundle) and keeps the old one at the
// backup path, so that at every moment the target's path holds the old or the new program, and
// the new one only once the old one is at the backup: a program file is first hard-linked to
// its backup and then replaced by a rename; a new bundle is renamed to the backup path and then
// exchanged with the installed one. Where the file system has no hard links or no exchange, the
// old one is renamed aside first and the new one renamed in. A failed step leaves the old one in
// place (and no backup beside it). A new program file gets the old one's mode (at least
// user-executable) and is flushed before the swap, a bundle's whole file system likewise; a
// failed flush stops the update before anything is moved ("flush the new launcher: …", "flush
// the new bundle: …"), since a file swapped in unflushed may be short or empty after a power
// cut. The folder is flushed after the swap, best effort: nothing can be undone by then. The
// backup is kept: it is the way back should the new program not start, and the next start
// removes it.
[[nodiscard]] Result<void> install_staged_update(const InstallTarget& target,
                                                 const std::filesystem::path& new_path,
                                                 const SwapCalls& calls = system_swap_calls());

// Puts the backup back in place of the newly installed program (when the new one cannot be
// started), in one step where the file system allows it. Best effort: false when the backup
// could not be moved back.
bool restore_old_install(const InstallTarget& target, const SwapCalls& calls = system_swap_calls());

// The program to start after the swap: the target's path, or for a bundle the first regular
// file in its Contents/MacOS, reached without following a link below the bundle's path, else
// the bundle itself.
[[nodiscard]] std::filesystem::path relaunch_path(const InstallTarget& target);

// The path with ".old" appended.
[[nodiscard]] std::filesystem::path old_install_path(const std::filesystem::path& path);

// Deletes the backup of the target (as a file, then as a folder tree); nothing for Managed.
// Never fails and logs nothing.
void remove_old_install(const InstallTarget& target);

}  // namespace tessaron::core
