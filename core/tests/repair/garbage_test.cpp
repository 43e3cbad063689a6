/*
 * Tests garbage collection of the object store. collect_store_garbage walks the store, keeps every
 * object that some build record under the install folder names, and deletes the rest. It refuses
 * to delete anything when it cannot read every record. GarbageTest gives each test a temporary
 * folder holding a games install, an objects store and one placed build named dusk, and stray()
 * drops unreferenced files into the store. Each test arranges builds, records and stray files
 * first. It then calls collect() once and compares the outcome's removed count and held reason
 * with what is left on disk.
 */
#include "tessaron/core/repair/garbage.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <functional>

#include "repair/repair_fixture.hpp"

namespace tessaron::core {
namespace {

using repair_test::FileOptions;
using repair_test::PlacedBuild;
using testing::TempDir;
using testing::write_file;
namespace fs = std::filesystem;

class GarbageTest : public ::testing::Test {
 public:
  // Reads the install and store fields at the moment of the call, so a case that points them
  // elsewhere is collected against the new paths.
  GarbageOutcome collect() { return collect_store_garbage(store, install); }
  // A file of the store that no record names.
  fs::path stray(const std::string& relative) {
    const fs::path path = store / relative;
    // Relies on write_file creating missing parent folders: the hashed subfolders, and in the held
    // cases the whole store, do not exist beforehand.
    write_file(path, "stray");
    return path;
  }

  // Member order matters. temp is built first so that install and store can be derived from its
  // path, and dusk is built last because its constructor creates both folders.
  TempDir temp;
  fs::path install = temp.path() / "games";
  fs::path store = temp.path() / "objects";
  PlacedBuild dusk{install, store, "dusk"};
};

TEST_F(GarbageTest, RemovesWhatNoRecordNamesAndKeepsTheRest) {
  // Every recorded entry keeps its object, including the user-class copy and the released entry,
  // as the checks at the end confirm.
  dusk.add("mods/a.jar", "used by dusk");
  dusk.add("options.txt", "fov=70", {.file_class = kFileClassUser});
  dusk.add("servers.dat", "released", {.released = true});
  // A second build under the same install, hashed with another algorithm: the records of all
  // builds together decide what is in use.
  PlacedBuild ember{install, store, "ember"};
  ember.add("lib.so", "used by ember", {.algo = kHashSha256});
  // Named like a referenced object, in another algorithm's folder: the name alone counts.
  const std::string hex = dusk.record().at("mods/a.jar").object_hash;
  const fs::path same_name = stray("sha1/" + hex.substr(0, 2) + "/" + hex.substr(2, 2) + "/" + hex);
  // Entries of the install folder without a record add nothing and stop nothing.
  fs::create_directories(install / "not-a-build");
  write_file(install / "readme.txt", "a file in the install folder");

  // An object name that no record lists, in a hashed subfolder: removed.
  const fs::path unused = stray("blake3/00/11/0011aabb");
  // A partial download that nobody holds locked: removed.
  const fs::path part = stray("blake3/00/11/0011ccdd.part");
  // A temporary link file is kept, even though no record names it.
  const fs::path temporary = stray("blake3/00/11/.tes-link-x-9");
  // A name that is not valid UTF-8 is kept rather than judged.
  const fs::path not_utf8 = stray("blake3/00/11/\xff\xfe-name");
  const fs::path loose = stray("loose.txt");
  // A link inside the store is judged by its name and never followed.
  const fs::path outside = temp.path() / "outside";
  write_file(outside / "precious", "not the store's");
  fs::create_directory_symlink(outside, store / "blake3" / "linked-folder");

  const GarbageOutcome outcome = collect();
  EXPECT_EQ(outcome.held, std::nullopt);
  // The four removals are the unused object, the idle .part file, the loose top-level file and the
  // folder link itself. The target folder behind the link is not touched.
  EXPECT_EQ(outcome.removed, 4u);
  for (const fs::path& gone : {unused, part, loose, store / "blake3" / "linked-folder"}) {
    // symlink_status checks the link entry itself, so a dangling or removed link is not confused
    // with its target.
    EXPECT_FALSE(fs::exists(fs::symlink_status(gone))) << gone;
  }
  for (const fs::path& kept : {same_name, temporary, not_utf8, outside / "precious"}) {
    EXPECT_TRUE(fs::exists(kept)) << kept;
  }
  for (const char* path : {"mods/a.jar", "options.txt", "servers.dat"}) {
    EXPECT_TRUE(fs::exists(dusk.object_of(path))) << path;
  }
  EXPECT_TRUE(fs::exists(ember.object_of("lib.so")));
  EXPECT_TRUE(fs::is_directory(store / "blake3/00/11")) << "folders stay, even emptied ones";
}

TEST_F(GarbageTest, LeavesAPartialFileThatAnotherDownloadHoldsLocked) {
  const fs::path locked = stray("blake3/aa/bb/aabb.part");
  const fs::path idle = stray("blake3/aa/bb/aabbcc.part");
  // flock belongs to the open file description: a second open of the file competes with it.
  const int fd = ::open(locked.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
  // Collection runs while the lock is held, so only the idle partial file is counted. The
  // descriptor is closed only after collection has run.
  EXPECT_EQ(collect().removed, 1u);
  ::close(fd);
  EXPECT_TRUE(fs::exists(locked));
  EXPECT_FALSE(fs::exists(idle));
}

TEST_F(GarbageTest, RemovesNothingWhenItCannotAccountForEverythingInUse) {
  // Each case says how the install becomes unaccountable, which hold reason is expected and which
  // build the hold names. The build is empty when the fault is the install folder itself.
  const struct {
    std::string name;
    std::function<void(GarbageTest&)> arrange;
    GarbageHold::Reason reason;
    std::string build;
  } cases[] = {
      {"install folder missing", [](GarbageTest& t) { t.install = t.temp.path() / "unmounted"; },
       GarbageHold::Reason::InstallFolderUnlisted, ""},
      {"install folder is a file",
       [](GarbageTest& t) {
         t.install = t.temp.path() / "a-file";
         write_file(t.install, "");
       },
       GarbageHold::Reason::InstallFolderUnlisted, ""},
      {"unfinished install",
       [](GarbageTest& t) {
         PlacedBuild fresh{t.install, t.store, "fresh"};
         fs::create_directories(fresh.state());
         // The unfinished marker alone holds collection, even though the build has no record.
         ASSERT_TRUE(mark_install_unfinished(fresh.state()).has_value());
       },
       GarbageHold::Reason::UnfinishedBuild, "fresh"},
      {"invalid record",
       [](GarbageTest& t) { write_file(t.install / "broken/.tessaron/installed.json", "{\"a\":"); },
       GarbageHold::Reason::UnreadableRecord, "broken"},
      {"record that is no file",
       [](GarbageTest& t) { fs::create_directories(t.install / "odd/.tessaron/installed.json"); },
       GarbageHold::Reason::UnreadableRecord, "odd"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each iteration has its own temporary root, so no case sees another's builds, and the root is
    // deleted when the iteration ends.
    TempDir fresh_temp;
    // Each case on a store of its own with one unreferenced object.
    install = fresh_temp.path() / "games";
    store = fresh_temp.path() / "objects";
    fs::create_directories(install);
    // The one object that must survive: it is written before arrange() so it lies in this case's
    // store.
    const fs::path object = stray("blake3/12/34/1234");
    c.arrange(*this);
    const GarbageOutcome outcome = collect();
    // ASSERT rather than EXPECT, because the lines below dereference held.
    ASSERT_TRUE(outcome.held.has_value());
    EXPECT_EQ(outcome.held->reason, c.reason);
    EXPECT_EQ(outcome.held->build, c.build);
    EXPECT_EQ(outcome.removed, 0u);
    // A hold removes nothing at all, not even an object that is plainly unreferenced.
    EXPECT_TRUE(fs::exists(object));
  }
}

}  // namespace
}  // namespace tessaron::core
