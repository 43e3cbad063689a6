// Putting store objects into a build folder: the plan of one file, the placement by hard link
// or copy through a temporary name in the target's folder, the replace step, removal, the move
// of a finished download into the store, and the pruning of files a new manifest no longer
// wants.
//
// Every operation inside the build folder goes through the beneath-only file layer
// (tessaron/platform/beneath.hpp): the folder is opened once per call (once per sync with a
// Placer) and every path below it is resolved without following a link, then written relative
// to its checked parent folder. A symbolic link in the build folder is never written through,
// whoever planted it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <vector>

#include "tessaron/core/base/error.hpp"
#include "tessaron/core/store/installed.hpp"
#include "tessaron/platform/beneath.hpp"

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

// The order in which to place the files at `targets` (their paths' texts), as indices into it:
// folder by folder, each folder's files in their given order. A folder's links and renames one
// after the other find its entries at hand; jumping between folders makes each of them slower.
[[nodiscard]] std::vector<std::size_t> placement_order(std::span<const std::string_view> targets);

// Places the files of one sync: the build folder and the store stay open for its whole run,
// and each folder of the build is opened (and made) once and its descriptor reused for the files
// after it, so a new file costs about one link. The rules are those of place_linked and
// place_seeded (which are this, for one file): nothing in the build folder is resolved through a
// link, a fresh target is linked straight to its name (linkat fails with EEXIST rather than
// follow anything there), an existing one is replaced through a temporary name and a rename, a
// link that turns out not to be a regular file (the store's name swapped meanwhile) is dropped,
// and a copy is made where linking fails. Once a link in a folder finds its name taken, the
// folder's names are listed, so the files after it that are there go straight to their
// replacement. The store's own folders are the launcher's; there only the object's name is
// never followed.
class Placer {
 public:
  // `profile` is the build folder (it must exist); the objects given lie below `store`.
  Placer(std::filesystem::path profile, std::filesystem::path store);
  ~Placer();
  Placer(const Placer&) = delete;
  Placer& operator=(const Placer&) = delete;

  // As place_linked.
  [[nodiscard]] Result<Placement> link(const std::filesystem::path& object,
                                       const std::filesystem::path& target, bool executable);
  // As place_seeded.
  [[nodiscard]] Result<void> seed(const std::filesystem::path& object,
                                  const std::filesystem::path& target, bool executable);
  // As keep_managed_mode.
  void keep_mode(const std::filesystem::path& target, bool executable);

 private:
  // Open folders kept at most; past it the cache starts again (descriptors are not unlimited).
  static constexpr std::size_t kMaxOpenFolders = 256;
  struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const noexcept {
      return std::hash<std::string_view>{}(text);
    }
  };
  struct OpenFolder {
    platform::Folder folder;
    // The names the folder held when listed, sorted, with their inode numbers (updated when
    // this placer replaces one); none until a link first finds its name taken.
    std::optional<std::vector<platform::Folder::Entry>> names;
    bool listing_failed = false;
  };
  struct Target {
    OpenFolder* folder;
    std::string name;
  };
  Result<OpenFolder*> root();
  platform::FsResult<const platform::Folder*> store();
  Result<Target> target_folder(const std::filesystem::path& target);
  // `object`'s name relative to the store folder (in `object` itself or in `scratch`); none when
  // it is not below the store.
  std::optional<std::string_view> store_name(const std::filesystem::path& object,
                                             std::string& scratch) const;
  // Links `from_name` of the store folder `from` as `name` of `at`, replacing what is there.
  // Answers a failure to rename into place as the Result's error; a link that could not be made
  // as the error code inside (the caller copies where linking cannot work).
  Result<std::error_code> link_into(OpenFolder& at, int from, const char* from_name,
                                    const std::string& name, const std::filesystem::path& target);

  std::filesystem::path profile_;
  std::filesystem::path store_path_;
  std::string profile_text_;  // the two paths without a trailing slash, for the usual spelling
  std::string store_text_;
  std::optional<OpenFolder> root_;
  std::optional<platform::Folder> store_;
  std::unordered_map<std::string, OpenFolder, TextHash, std::equal_to<>>
      folders_;  // below the build
};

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
