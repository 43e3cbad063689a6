// The native libraries of a build: rebuilt on every launch from the jars its launch profile
// lists, flat, into `<build>/.tessaron/natives/<platformKey>`.
#pragma once

#include <filesystem>

#include "tessaron/core/base/error.hpp"
#include "tessaron/core/launch/launch_profile.hpp"

namespace tessaron::core {

// `<state dir>/natives/<platformKey>`; the key is a plain folder name (the profile reader
// refuses any other).
[[nodiscard]] std::filesystem::path natives_dir_of(const std::filesystem::path& state_dir,
                                                   const LaunchProfile& profile);

// Removes whatever is at `natives_dir`, creates it again and writes every file of every jar of
// the profile's `natives` (relative to `build_dir`, in list order) under the last component of
// its name, skipping folders, "META-INF/..." and names without a last component. A later file
// of the same name replaces an earlier one.
//
// `natives_dir` is `<state dir>/natives/<key>` as natives_dir_of gives it. The state folder is
// opened beneath its build folder and everything below it reached through descriptors, no link
// followed: a state folder or "natives" that is a link fails with "natives: the build's state
// folder is a link" and nothing is removed; a link at `natives_dir` itself is removed as the
// link. A jar must be a regular file (opened without blocking, so a FIFO cannot hold the
// launch). Launch errors: "clear natives: <e>", "create natives: <e>", "open native <jar>:
// <e>", "read native jar: <e>", or the reader's or the system's text alone for a fault inside a
// jar.
[[nodiscard]] Result<void> extract_natives(const LaunchProfile& profile,
                                           const std::filesystem::path& build_dir,
                                           const std::filesystem::path& natives_dir);

}  // namespace tessaron::core
