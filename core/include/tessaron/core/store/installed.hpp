// The record of what the launcher placed in a build folder ("{build}/.tessaron/installed.json"),
// the marker of an install under way ("{build}/.tessaron/unfinished"), and the permission rule
// of store objects and placed files.
//
// The record is written compact, its paths in ascending byte order; the reader also takes white
// space between tokens, members in any order, unknown members, an entry as an array of its values,
// and a placement as a one-member object; a path given twice keeps the later entry.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>

#include "tessaron/core/base/error.hpp"
#include "tessaron/core/base/json_reader.hpp"

namespace tessaron::core {

// How a file was put in place: a hard link to the store object, or a file of its own.
enum class Placement : std::uint8_t { Hardlink = 0, Copy = 1 };

// A manifest file's policy as recorded: 1 is a user file; 0 and 2 are managed files.
inline constexpr std::int32_t kFileClassUser = 1;

struct OwnedEntry {
  std::string object_hash;      // lower-case hex digest of the object the file holds
  std::int32_t file_class = 0;  // `class`: the manifest file's policy
  Placement placement = Placement::Hardlink;
  bool released = false;    // the file belongs to the player: never verified, replaced or pruned
  std::uint64_t size = 0;   // the object's length; 0: not recorded
  std::int32_t algo = 0;    // the hash algorithm of object_hash; 0: BLAKE3
  bool executable = false;  // the manifest marks the file executable (written only when true)
  friend bool operator==(const OwnedEntry&, const OwnedEntry&) = default;
};

// Manifest path (relative to the build folder, "/"-separated) -> entry, in byte order.
using InstalledMap = std::map<std::string, OwnedEntry>;

// The compact text of the record. Sync error when a path or digest is not valid UTF-8.
[[nodiscard]] Result<std::string> serialize_installed(const InstalledMap& installed);
// Reads a whole record: one object, nesting below 128 levels, only white space after it.
[[nodiscard]] json::Parsed<InstalledMap> parse_installed_json(std::string_view bytes);

// The record at `path`, read through its folder opened beneath that folder's parent as by
// save_installed; empty when it is missing, unreadable, invalid, no regular file, or when the
// folder or the record is a link. A path that fails
// validate_manifest_path is left out with a WARN line: the record lives where the game writes,
// so a forged path must never reach a removal or a check.
[[nodiscard]] InstalledMap load_installed(const std::filesystem::path& path);
// Creates the parent folder when missing (Io error), opens it beneath its own parent without
// following a link (a linked state folder: Io error, nothing written), writes "installed.json.tmp"
// beside `path`, flushes it, renames it over `path` and flushes the folder (Io error; the old
// record stays).
[[nodiscard]] Result<void> save_installed(const std::filesystem::path& path,
                                          const InstalledMap& installed);

// True when "{state}/unfinished" exists (a folder counts too).
[[nodiscard]] bool is_install_unfinished(const std::filesystem::path& state);
// Creates or empties "{state}/unfinished", the state folder opened as by save_installed; Sync
// "не отметить начало установки: {e}".
[[nodiscard]] Result<void> mark_install_unfinished(const std::filesystem::path& state);
// Removes the marker (never through a linked state folder); every failure is ignored.
void clear_install_unfinished(const std::filesystem::path& state);

// Marks a store object or a placed file read-only (`mode` without write bits, 0o444 or 0o555)
// or writable (0o644, 0o755) by its write bits alone. Execute bits are only ever added, never
// taken away: a hard link shares its mode with the store object and with every other build's
// link, so a build that uses an object as a plain file must not take the execute bit from
// another build's program. A link at `path` is left alone; any failure is ignored.
void set_read_only(const std::filesystem::path& path, std::uint32_t mode);

// The permission bits that set_read_only gives a file whose bits are `current`.
[[nodiscard]] std::uint32_t read_only_mode_bits(std::uint32_t current, std::uint32_t mode);

}  // namespace tessaron::core
