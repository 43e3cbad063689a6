// Garbage collection of the object store: every file of the store that no build's record
// names is removed, unless the collection cannot account for everything that is in use.
//
// It never deletes what it cannot account for: when the install folder cannot be listed, when
// a build is in the middle of an install (its "unfinished" marker) or when a build's record
// exists but cannot be read, nothing at all is removed. Partial downloads that another process
// holds locked are left alone. The walk of the store follows no link.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace tessaron::core {

// Why a collection removed nothing.
struct GarbageHold {
  enum class Reason : std::uint8_t {
    InstallFolderUnlisted,  // the install folder cannot be listed (missing, unmounted, denied)
    UnfinishedBuild,        // `build` is being installed or its install stopped midway
    UnreadableRecord,       // `build`'s installed.json exists but cannot be read
  };
  Reason reason;
  std::string build;   // the build folder's name; empty for InstallFolderUnlisted
  std::string detail;  // the system's or the reader's text
};

struct GarbageOutcome {
  std::uint64_t removed = 0;
  std::optional<GarbageHold> held;  // set: the collection did not run and removed nothing
};

// Gathers every `object_hash` of every record "{entry}/.tessaron/installed.json" under
// `install` (user files, released files and every algorithm alike), then walks `store` (links
// are judged by name, never followed) and removes each file whose name is not one of them,
// leaving names that are not valid UTF-8, names beginning with ".tes-", and ".part" files
// locked by another process. Folders stay. Blocking; never fails.
[[nodiscard]] GarbageOutcome collect_store_garbage(const std::filesystem::path& store,
                                                   const std::filesystem::path& install);

// English text for the log, and the player's Russian sentence.
[[nodiscard]] std::string garbage_hold_text(const GarbageHold& hold,
                                            const std::filesystem::path& install);
[[nodiscard]] std::string garbage_hold_user_text(const GarbageHold& hold,
                                                 const std::filesystem::path& install);

}  // namespace tessaron::core
