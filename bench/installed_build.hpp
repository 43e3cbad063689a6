// An installed build for the benchmarks, made as the sync leaves one: read-only objects in the
// store, hard links in the build folder, the record.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_util.hpp"
#include "tessaron/core/builds/object_path.hpp"
#include "tessaron/core/store/installed.hpp"
#include "tessaron/core/store/object_hasher.hpp"
#include "tessaron/testing/hex.hpp"
#include "tessaron/testing/temp_dir.hpp"

namespace tessaron::bench {

// Files added with `add` become objects, links and record entries; `finish` saves the record.
struct BuildMaker {
  std::filesystem::path store;
  std::filesystem::path build;
  core::InstalledMap record;

  void add(const std::string& path, const std::string& content) {
    core::ObjectHasher hasher(0);
    hasher.update(content);
    const std::string hex = std::move(hasher).finish();
    const std::vector<std::uint8_t> digest = testing::bytes_of_hex(hex);
    const std::filesystem::path object = store / core::object_rel_path(0, digest).value();
    testing::write_file(object, content);
    std::filesystem::permissions(object, std::filesystem::perms(0444));
    std::filesystem::create_directories((build / path).parent_path());
    std::filesystem::create_hard_link(object, build / path);
    record[path] = core::OwnedEntry{hex, 0, core::Placement::Hardlink, false, content.size(), 0};
  }
  void finish() {
    if (!core::save_installed(build / ".tessaron/installed.json", record)) std::exit(1);
  }
};

// The quick check's build of the verification benchmark: 10,000 files, 300 jars of 256 KiB
// and the rest small assets.
inline void add_quick_build(BuildMaker& build) {
  for (std::size_t i = 0; i < 10'000; ++i) {
    const bool jar = i % 33 == 0 && i / 33 < 300;
    build.add(jar ? "mods/m" + std::to_string(i) + ".jar"
                  : "assets/" + std::to_string(i % 100) + "/a" + std::to_string(i) + ".png",
              content_of(jar ? 256 * 1024 : 4096, static_cast<unsigned>(100'000 + i)));
  }
  build.finish();
}

}  // namespace tessaron::bench
