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
// of the same name replaces an earlier one. Launch errors: "clear natives: <e>", "create
// natives: <e>", "open native <jar>: <e>", "read native jar: <e>", or the reader's or the
// system's text alone for a fault inside a jar.
[[nodiscard]] Result<void> extract_natives(const LaunchProfile& profile,
                                           const std::filesystem::path& build_dir,
                                           const std::filesystem::path& natives_dir);

}  // namespace tessaron::core
