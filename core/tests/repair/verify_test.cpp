/*
 * Tests the installed-build check and the discard that can follow it. verify_installed reads a
 * build's record from its state folder and returns the broken paths in path order, in Quick or
 * Full mode. hashing_due decides which paths get hashed in each mode. discard_broken_files takes
 * such a list and removes the listed build files and their store objects. Each test places a build
 * through PlacedBuild, damages it on disk, then compares the returned lists, counts and remaining
 * files.
 */
#include "tessaron/core/repair/verify.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "repair/repair_fixture.hpp"

namespace tessaron::core {
namespace {

using repair_test::FileOptions;
using repair_test::PlacedBuild;
using repair_test::rewrite_in_place;
using testing::TempDir;
namespace fs = std::filesystem;

// Deterministic pseudo-random bytes: a linear congruential step per byte, keeping the top 8 bits
// of the state. Different seeds or sizes give different content, and so separate objects rather
// than shared hard links.
std::string filler(std::size_t size, unsigned seed) {
  std::string out(size, '\0');
  std::uint32_t x = seed * 2654435761u + 7;
  for (auto& c : out) {
    x = x * 1664525u + 1013904223u;
    c = static_cast<char>(x >> 24);
  }
  return out;
}

class VerifyTest : public ::testing::Test {
 protected:
  TempDir temp;
  // Uses the default build name, so the build lives in games/dusk and its objects in objects.
  PlacedBuild build{temp.path() / "games", temp.path() / "objects"};

  BrokenList verify(VerifyMode mode) {
    auto broken = verify_installed(build.dir(), build.state(), mode);
    // An error fails the test but still yields an empty list, so the caller's comparison runs.
    EXPECT_TRUE(broken.has_value()) << broken.error().display();
    return broken.value_or(BrokenList{});
  }
};

// Quick hashes only paths ending in .jar, .so, .dylib or .dll, in any letter case. A bare "jar", a
// longer extension, a trailing slash or an empty path does not qualify, and Full hashes every
// path.
TEST(HashingDue, QuickHashesOnlyCodeFilesWhateverTheLetterCase) {
  const struct {
    std::string_view path;
    bool quick;
  } cases[] = {
      {"mods/x.jar", true},
      {"MODS/X.JAR", true},
      {"natives/a.So", true},
      {"lib/b.dylib", true},
      {"bin/c.DLL", true},
      {"options.txt", false},
      {"jar", false},
      {"mods/x.jar.txt", false},
      {"lib/a.sox", false},
      {"x.jar/", false},
      {"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(hashing_due(VerifyMode::Quick, c.path), c.quick) << c.path;
    EXPECT_TRUE(hashing_due(VerifyMode::Full, c.path)) << c.path;
  }
}

TEST_F(VerifyTest, AnIntactBuildHasNoBrokenFileAndAMissingRecordNothingToCheck) {
  // Without an installed.json there is nothing to check, and the result is an empty list, not an
  // error.
  EXPECT_TRUE(verify(VerifyMode::Full).empty()) << "no record yet";
  // Enough files for the check to spread over threads, and one larger than a read block.
  for (int i = 0; i < 40; ++i) {
    build.add("mods/m" + std::to_string(i) + ".jar", filler(1000 + i, i));
  }
  build.add("assets/big.bin", filler(5 * 1024 * 1024 + 17, 99));
  build.add("config/copied.txt", "copy", {.placement = Placement::Copy});
  // Digests of other algorithms must be checked with their own hasher.
  build.add("sha1.txt", "digest of another algorithm", {.algo = kHashSha1});
  build.add("sha256.txt", "and another", {.algo = kHashSha256});
  EXPECT_EQ(verify(VerifyMode::Full), BrokenList{});
  EXPECT_EQ(verify(VerifyMode::Quick), BrokenList{});
}

TEST_F(VerifyTest, EachKindOfDamageIsFoundInPathOrderAndQuickTrustsSameLengthTexts) {
  for (int i = 0; i < 40; ++i) build.add("mods/ok" + std::to_string(i) + ".jar", filler(500, i));
  // Each file of its own content (hard links to one object would share every change).
  const std::string text = "fov=70 lang=ru";  // + one digit
  struct Damage {
    std::string path;
    std::function<void(const fs::path&)> apply;
    bool quick;  // found by the quick check too
  };
  // Ordered by path, so the expected lists built below are already in the order verify returns.
  const std::vector<Damage> damages = {
      {"a/changed.jar", [](const fs::path& f) { rewrite_in_place(f, "XXXXXXXXXXXXXXX"); }, true},
      {"a/changed.txt", [](const fs::path& f) { rewrite_in_place(f, "fov=90 lang=en1"); }, false},
      {"b/truncated.txt", [](const fs::path& f) { fs::resize_file(f, 3); }, true},
      {"c/missing.txt", [](const fs::path& f) { fs::remove(f); }, true},
      {"d/writable.txt", [](const fs::path& f) { fs::permissions(f, fs::perms(0644)); }, true},
      {"e/folder.txt",
       [](const fs::path& f) {
         fs::remove(f);
         fs::create_directory(f);
       },
       true},
      // A link is broken even when it points at the right content.
      {"f/link.txt",
       [&](const fs::path& f) {
         fs::remove(f);
         fs::create_symlink(build.object_of("f/link.txt"), f);
       },
       true},
      // A folder on the way replaced by a link to a folder with the right file is not followed.
      {"g/sub/behind_link.txt",
       [&](const fs::path& f) {
         const fs::path elsewhere = temp.path() / "elsewhere";
         fs::create_directories(elsewhere);
         fs::copy_file(f, elsewhere / "behind_link.txt");
         fs::remove_all(f.parent_path());
         fs::create_directory_symlink(elsewhere, f.parent_path());
       },
       true},
  };
  for (std::size_t i = 0; i < damages.size(); ++i) {
    build.add(damages[i].path, text + std::to_string(i));
  }
  // Damage is applied only after every file is placed, so no add overwrites a change.
  for (const auto& d : damages) d.apply(build.dir() / d.path);

  BrokenList full, quick;
  for (const auto& d : damages) {
    full.push_back(d.path);
    if (d.quick) quick.push_back(d.path);
  }
  EXPECT_EQ(verify(VerifyMode::Full), full);
  EXPECT_EQ(verify(VerifyMode::Quick), quick);
}

TEST_F(VerifyTest, AFileRecordedExecutableWithoutTheExecuteBitIsBroken) {
  build.add("bin/run", "#!/bin/sh", {.executable = true});
  const fs::path copy =
      build.add("bin/tool", "tool", {.placement = Placement::Copy, .executable = true});
  build.add("data.bin", "data");
  EXPECT_EQ(verify(VerifyMode::Quick), BrokenList{});
  fs::permissions(copy, fs::perms(0444));
  fs::permissions(build.object_of("bin/run"), fs::perms(0444));  // the link shares it
  // Neither file still carries the recorded execute bit. data.bin was never recorded executable
  // and stays clean.
  EXPECT_EQ(verify(VerifyMode::Quick), (BrokenList{"bin/run", "bin/tool"}));
}

TEST_F(VerifyTest, AnUnrecordedSizeSkipsTheLengthTestButNotTheHash) {
  const fs::path file = build.add("notes.txt", "twelve bytes", {.record_size = false});
  // Made writable only long enough to shrink 12 bytes to 5, then read-only again, so the only
  // difference is the length.
  fs::permissions(file, fs::perms(0644));
  fs::resize_file(file, 5);
  fs::permissions(file, fs::perms(0444));
  // With a recorded size of 0 the length is not compared, and Quick does not hash a .txt, so only
  // Full finds the change.
  EXPECT_EQ(verify(VerifyMode::Quick), BrokenList{});
  EXPECT_EQ(verify(VerifyMode::Full), BrokenList{"notes.txt"});
}

TEST_F(VerifyTest, UserFilesAndReleasedEntriesAreNeverListed) {
  build.add("options.txt", "fov=70", {.file_class = kFileClassUser});
  build.add("servers.dat", "list", {.released = true});
  // Even missing, these entries are not reported.
  fs::remove(build.dir() / "options.txt");
  fs::remove(build.dir() / "servers.dat");
  EXPECT_EQ(verify(VerifyMode::Full), BrokenList{});
}

TEST_F(VerifyTest, ARecordIsNeverReadThroughALinkOrFromAFifo) {
  build.add("mods/a.jar", "code");
  fs::remove(build.dir() / "mods/a.jar");
  // A missing file is broken, which shows the record is being read.
  ASSERT_EQ(verify(VerifyMode::Quick), BrokenList{"mods/a.jar"});
  // The same record behind a linked state folder is not this build's: nothing to check.
  const fs::path elsewhere = temp.path() / "elsewhere";
  fs::rename(build.state(), elsewhere);
  fs::create_directory_symlink(elsewhere, build.state());
  // The state folder is now a link, and the record behind it is not read, so the check has nothing
  // to do.
  EXPECT_EQ(verify(VerifyMode::Quick), BrokenList{});
  // A FIFO in the record's place is not waited on.
  fs::remove(build.state());
  fs::create_directory(build.state());
  ASSERT_EQ(::mkfifo((build.state() / "installed.json").c_str(), 0644), 0);
  // The check returns without blocking on the FIFO and finds nothing to check.
  EXPECT_EQ(verify(VerifyMode::Quick), BrokenList{});
}

class DiscardTest : public VerifyTest {
 protected:
  std::uint64_t discard(const BrokenList& broken) {
    // Discards against the same store PlacedBuild wrote into.
    return discard_broken_files(build.dir(), build.state(), temp.path() / "objects", broken);
  }
};

TEST_F(DiscardTest, RemovesTheFilesAndTheirObjectsAndCountsOnlyBuildFiles) {
  const fs::path linked = build.add("mods/linked.jar", "linked");
  const fs::path copied = build.add("config/copied.txt", "copied", {.placement = Placement::Copy});
  build.add("gone.txt", "gone");
  fs::remove(build.dir() / "gone.txt");
  const fs::path kept = build.add("kept.txt", "kept");

  // All three objects are removed, but gone.txt is no longer in the build, so the count is 2.
  EXPECT_EQ(discard({"config/copied.txt", "gone.txt", "mods/linked.jar"}), 2u);
  for (const char* path : {"mods/linked.jar", "config/copied.txt", "gone.txt"}) {
    EXPECT_FALSE(fs::exists(build.object_of(path))) << path;
  }
  EXPECT_FALSE(fs::exists(linked));
  EXPECT_FALSE(fs::exists(copied));
  EXPECT_TRUE(fs::exists(kept));
  EXPECT_TRUE(fs::exists(build.object_of("kept.txt")));
  // The record stays as it was: the next sync finds the files missing and places them again.
  EXPECT_EQ(load_installed(build.state() / "installed.json"), build.record());
}

TEST_F(DiscardTest, NeverLeavesTheBuildOrTrustsADigestOfTheWrongLength) {
  const fs::path outside = temp.path() / "games" / "precious.txt";
  testing::write_file(outside, "keep me");
  const fs::path file = build.add("short.txt", "short");
  const fs::path object = build.object_of("short.txt");
  // A forged record: a one-byte digest must not reach a store path.
  build.record()["short.txt"].object_hash = "ab";
  build.save();
  // The two paths that leave the build are skipped. short.txt is deleted from the build, but its
  // object stays because a one-byte digest gives no store path.
  EXPECT_EQ(discard({"../precious.txt", "/etc/hostname", "short.txt"}), 1u);
  EXPECT_TRUE(fs::exists(outside));
  EXPECT_FALSE(fs::exists(file));
  EXPECT_TRUE(fs::exists(object));
}

TEST_F(DiscardTest, WhatTheCheckFindsIsWhatIsDiscarded) {
  build.add("mods/a.jar", "aaaa");
  const fs::path b = build.add("mods/b.jar", "bbbb");
  rewrite_in_place(b, "BBBB");
  // The rewrite went through the hard link into the object as well. Quick still hashes the .jar
  // and finds it, and discard removes only that file.
  EXPECT_EQ(discard(verify(VerifyMode::Quick)), 1u);
  EXPECT_EQ(verify(VerifyMode::Full), BrokenList{"mods/b.jar"}) << "missing until the next sync";
  EXPECT_TRUE(fs::exists(build.dir() / "mods/a.jar"));
}

TEST_F(DiscardTest, ABuildFolderThatCannotBeOpenedFailsTheCheckAndKeepsTheStore) {
  build.add("mods/a.jar", "aaaa");
  build.add("config/b.txt", "bbbb", {.placement = Placement::Copy});
  // The record is still readable, but where the build folder was there is a plain file.
  const fs::path moved = temp.path() / "moved";
  fs::rename(build.dir(), moved);
  testing::write_file(build.dir(), "not a folder");
  const fs::path state = moved / ".tessaron";
  for (const VerifyMode mode : {VerifyMode::Quick, VerifyMode::Full}) {
    auto broken = verify_installed(build.dir(), state, mode);
    // Where the build folder cannot be read, verify returns an error, not an empty list.
    ASSERT_FALSE(broken) << "a check that could not look is no finding";
  }
  // Nothing is removed from the build or the store when the build folder is not a folder.
  EXPECT_EQ(discard_broken_files(build.dir(), state, temp.path() / "objects",
                                 {"mods/a.jar", "config/b.txt"}),
            0u);
  EXPECT_TRUE(fs::exists(build.object_of("mods/a.jar")));
  EXPECT_TRUE(fs::exists(build.object_of("config/b.txt")));
}

}  // namespace
}  // namespace tessaron::core
