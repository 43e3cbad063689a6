// A placed build for the verification and garbage-collection tests: objects in a store, build
// files hard-linked or copied from them, and the record that lists them.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tessaron/core/builds/object_path.hpp"
#include "tessaron/core/store/installed.hpp"
#include "tessaron/core/store/object_hasher.hpp"
#include "tessaron/testing/temp_dir.hpp"

namespace tessaron::core::repair_test {

namespace fs = std::filesystem;

// Per-file choices for PlacedBuild::add. algo and file_class are passed to the hasher and into the
// record entry as they are. With record_size false, the record stores a size of 0.
struct FileOptions {
  Placement placement = Placement::Hardlink;
  std::int32_t file_class = 0;
  bool released = false;
  bool record_size = true;
  std::int32_t algo = 0;
  bool executable = false;
};

inline std::string digest_hex(std::int32_t algo, std::string_view content) {
  ObjectHasher hasher(algo);
  // The fixture's digests come from the same hasher the code under test uses, so the recorded
  // hashes match real content.
  hasher.update(content);
  return std::move(hasher).finish();
}

inline std::vector<std::uint8_t> hex_bytes(std::string_view hex) {
  std::vector<std::uint8_t> out;
  // Reads two digits at a time, so a trailing odd digit is dropped. std::stoi throws when a pair
  // does not begin with a hex digit.
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

class PlacedBuild {
 public:
  PlacedBuild(fs::path install, fs::path store, std::string name = "dusk")
      : install_(std::move(install)), store_(std::move(store)), build_(install_ / name) {
    // Both folders exist after construction, so files can be added or strays written at once.
    fs::create_directories(build_);
    fs::create_directories(store_);
  }

  // Puts `content` into the store and at `path` in the build, and records it.
  fs::path add(const std::string& path, const std::string& content, FileOptions o = {}) {
    const std::string hex = digest_hex(o.algo, content);
    const fs::path object = object_of(o.algo, hex);
    // Equal content and algorithm give one object, written only once. A later add of the same
    // content reuses it, and the object stays read-only: 0555 when executable, 0444 otherwise.
    if (!fs::exists(object)) {
      testing::write_file(object, content);
      fs::permissions(object, fs::perms(o.executable ? 0555 : 0444));
    }
    const fs::path target = build_ / path;
    fs::create_directories(target.parent_path());
    // A hard-linked file shares its inode with the object, so edits and permission changes hit
    // both. User-class files and copies get a file of their own instead.
    if (o.placement == Placement::Hardlink && o.file_class != kFileClassUser) {
      fs::create_hard_link(object, target);
    } else {
      testing::write_file(target, content);
      fs::permissions(target, fs::perms(o.file_class == kFileClassUser ? 0644
                                        : o.executable                 ? 0555
                                                                       : 0444));
    }
    // The record is saved after every add, so the installed.json on disk always matches record_.
    record_[path] = OwnedEntry{
        hex,    o.file_class, o.placement, o.released, o.record_size ? content.size() : 0,
        o.algo, o.executable};
    save();
    return target;
  }

  void save() { EXPECT_TRUE(save_installed(state() / "installed.json", record_).has_value()); }

  fs::path object_of(std::int32_t algo, const std::string& hex) const {
    // Assumes object_rel_path can build a path for this algorithm and digest.
    return store_ / object_rel_path(algo, hex_bytes(hex)).value();
  }
  fs::path object_of(const std::string& path) const {
    const OwnedEntry& e = record_.at(path);
    return object_of(e.algo, e.object_hash);
  }

  const fs::path& dir() const { return build_; }
  fs::path state() const { return build_ / ".tessaron"; }
  // Mutable, so a test can forge an entry and then call save().
  InstalledMap& record() { return record_; }

 private:
  fs::path install_;
  fs::path store_;
  fs::path build_;
  InstalledMap record_;
};

// Rewrites a read-only file in place (through every hard link to it) and makes it read-only
// again.
inline void rewrite_in_place(const fs::path& file, const std::string& content) {
  // Write access is needed for the rewrite. Restoring 0444 afterwards leaves the content as the
  // only difference.
  fs::permissions(file, fs::perms(0644));
  testing::write_file(file, content);
  fs::permissions(file, fs::perms(0444));
}

}  // namespace tessaron::core::repair_test
