// Putting store objects into a build folder: the plan of one file, the placement by hard link
// or copy through a temporary name in the target's folder, the replace step, removal, the move
// of a finished download into the store, and the pruning of files a new manifest no longer
// wants.
//
// Every operation inside the build folder goes through the beneath-only file layer
// (tessaron/platform/beneath.hpp): the folder is opened once per call and every path below it
// is resolved without following a link, then written relative to its checked parent folder. A
// symbolic link in the build folder is never written through, whoever planted it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <system_error>

#include "tessaron/core/base/error.hpp"
#include "tessaron/core/store/installed.hpp"

namespace tessaron::core {

enum class PlanAction : std::uint8_t {
  Keep = 0,   // the file is already right; nothing is written
  Link = 1,   // put the store object in place with place_linked
  Seed = 2,   // put a writable copy in place with place_seeded
  Leave = 3,  // leave whatever is at the path alone
};

struct SeededPlan {
  PlanAction action;
  bool released;  // what the sync records for the file
};

// The temporary name of a placement of `target` ("link" or "seed"): ".tes-{kind}-{name}-{n}",
// {name} the target's file name ("f" when it is not UTF-8), {n} the byte length of the whole
// target path. When that would pass 255 bytes, {name} becomes its first bytes, "~" and a short
// digest of the whole name, so the name stays the same on every run.
[[nodiscard]] std::string placement_temp_name(std::string_view kind,
                                              const std::filesystem::path& target);

// Creates the missing folders between `profile` (which must exist) and the folder of `target`.
// Sync errors: "dest has no parent", "path escapes the profile: {target}",
// "refusing to write through a symlinked directory: {folder}", "expected a directory: {folder}",
// "create {folder}: {e}", "open {folder}: {e}".
[[nodiscard]] Result<void> ensure_dir_in_profile(const std::filesystem::path& profile,
                                                 const std::filesystem::path& target);

// A user file: (Leave, released) while anything is at the target (or a folder on the way is a
// link, which is never followed); when nothing is, Seed unless the previous record says the
// player already had it (then Leave, released: a file the player deleted stays deleted).
[[nodiscard]] SeededPlan classify_seeded_file(const std::filesystem::path& profile,
                                              const std::filesystem::path& target,
                                              const OwnedEntry* previous);

// A managed file: Keep when the target is a read-only regular file that is the store object
// itself (same st_dev and st_ino), or a read-only copy of the same object and length recorded
// as a managed Copy; Link otherwise. `object` is the store path of the object whose digest is
// `hex`. Decides from metadata alone; a writable target that is the object's own inode may have
// been written through, so the object is removed from the store (to be downloaded again).
[[nodiscard]] PlanAction classify_managed_file(const std::filesystem::path& profile,
                                               const std::filesystem::path& object,
                                               std::string_view hex,
                                               const std::filesystem::path& target,
                                               const OwnedEntry* previous);

// Places the object at `target` as a hard link; as a read-only copy (0o555 when executable,
// else 0o444) where linking fails with EXDEV, EPERM, EMLINK or EOPNOTSUPP. Errors: those of
// ensure_dir_in_profile, "copy object: {e}", "place {target}: {e}".
[[nodiscard]] Result<Placement> place_linked(const std::filesystem::path& profile,
                                             const std::filesystem::path& object,
                                             const std::filesystem::path& target, bool executable);

// Gives a kept managed file the mode the manifest wants, as set_read_only does (an execute
// bit is only ever added); a link or a missing file is left alone, failures are ignored.
void keep_managed_mode(const std::filesystem::path& profile, const std::filesystem::path& target,
                       bool executable);

// Places a writable copy (0o755 when executable, else 0o644). Errors: those of
// ensure_dir_in_profile, "seed sync: copy object: {e}", "place {target}: {e}".
[[nodiscard]] Result<void> place_seeded(const std::filesystem::path& profile,
                                        const std::filesystem::path& object,
                                        const std::filesystem::path& target, bool executable);

// Copies the object (a regular file, not followed when it is a link) to `destination`, replacing
// what is there (a link there is replaced, never followed). Sync "copy object: {e}".
[[nodiscard]] Result<void> copy_object(const std::filesystem::path& object,
                                       const std::filesystem::path& destination);

// Renames `temporary` over `target` (both in one folder); when that fails, removes the target
// and tries once more; when that fails too, removes `temporary` and fails with
// "place {target}: {e}".
[[nodiscard]] Result<void> rename_into_place(const std::filesystem::path& temporary,
                                             const std::filesystem::path& target);

// Removes a file. Deleting needs no write permission on the file, so the file's mode is never
// changed: a hard link shares it with the store object and every other build's link.
[[nodiscard]] std::error_code remove_file_forced(const std::filesystem::path& path);
// The same for a file of a build folder, resolved beneath `profile` without following links.
[[nodiscard]] std::error_code remove_file_forced(const std::filesystem::path& profile,
                                                 const std::filesystem::path& target);

// True when the object is a regular file of `size` bytes. Anything else at its path (a
// folder, a link, a file of another length left by a crash) is removed and the object counts as
// missing.
[[nodiscard]] bool object_present(const std::filesystem::path& object, std::uint64_t size);

// Moves a finished and verified download into the store and applies `mode` (0o555 or 0o444)
// with set_read_only. When the rename fails and a regular file of the download's length is
// already there, the download is dropped; anything else there is removed and the rename tried
// once more. Sync "persist object: {e}".
[[nodiscard]] Result<void> persist_object(const std::filesystem::path& part,
                                          const std::filesystem::path& object, std::uint32_t mode);

// Removes the managed regular files of the previous record that `wanted` no longer names; user
// files, folders, links and missing files are left. A recorded path that fails
// validate_manifest_path is skipped with a WARN line. Answers the count removed.
[[nodiscard]] Result<std::uint64_t> prune_unwanted_files(const std::filesystem::path& profile,
                                                         const InstalledMap& previous,
                                                         const std::set<std::string>& wanted);

}  // namespace tessaron::core
