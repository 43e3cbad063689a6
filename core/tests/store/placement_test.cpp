/*
 * Exercises placing store objects into a build folder. It covers classifying each target as Keep,
 * Link, Seed or Leave; placing by hard link, or by read-only copy across file systems, through a
 * temporary name and a rename; seeding user files as writable copies; a Placer that serves a whole
 * build; and pruning, removal and persisting downloads into the store. Most tests use a fixture
 * whose store and build folder share one file system. Many plant symbolic links to check that
 * nothing is written or removed through them or outside the build folder. Device and inode
 * comparison tells a hard link from a copy.
 */
#include "tessaron/core/store/placement.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "tessaron/testing/temp_dir.hpp"

namespace tessaron::core {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// The fixture's object is stored under this hex name, and the classifiers and OwnedEntry records
// receive it as the expected hash.
const char kHex[] = "6437b3ac38465133ffb63b75273a8db548c558465d79db03fd359c6cd5bd9d85";

// lstat describes a symbolic link itself, not its target; a failed call records a test failure and
// returns a zeroed struct.
struct stat lstat_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st;
}

// True only for two names of one inode on one device, that is, hard links; a symbolic link never
// matches its target because lstat_of does not follow it.
bool same_file(const fs::path& a, const fs::path& b) {
  const auto x = lstat_of(a), y = lstat_of(b);
  return x.st_dev == y.st_dev && x.st_ino == y.st_ino;
}

// Reads the mode of a link itself rather than of what it points to.
fs::perms perms_of(const fs::path& p) {
  return fs::symlink_status(p).permissions();
}

// A build folder and a store on the same file system, with one read-only object.
class PlacementTest : public ::testing::Test {
 protected:
  // The object sits at objects/blake3/64/37/<hex>, with the first two pairs of hex digits as
  // folders, and is made read-only (0444).
  PlacementTest() {
    fs::create_directories(profile);
    write_file(object, "object bytes");
    fs::permissions(object, fs::perms(0444));
  }

  // Builds a managed record with length 12, the size of "object bytes", and released false. The
  // second field is 0 here but 1 in the user-file records below.
  OwnedEntry managed(Placement placement) const {
    return OwnedEntry{kHex, 0, placement, false, 12, 0};
  }

  TempDir dir;
  fs::path profile = dir.path() / "install/build";
  fs::path object = dir.path() / "objects/blake3/64/37" / kHex;
};

// After a Link verdict the target becomes a hard link to the object and reads back its bytes.
// Classifying it again gives Keep, and no .tes- temporary is left beside it.
TEST_F(PlacementTest, LinksAndKeepsWhatIsAlreadyTheObject) {
  const fs::path target = profile / "mods/a.jar";
  EXPECT_EQ(classify_managed_file(profile, object, kHex, target, nullptr), PlanAction::Link);
  auto placed = place_linked(profile, object, target, false);
  ASSERT_TRUE(placed.has_value()) << placed.error().display();
  EXPECT_EQ(*placed, Placement::Hardlink);
  EXPECT_TRUE(same_file(target, object));
  EXPECT_EQ(read_file(target), "object bytes");
  EXPECT_EQ(classify_managed_file(profile, object, kHex, target, nullptr), PlanAction::Keep);
  for (const auto& e : fs::directory_iterator(profile / "mods")) {
    EXPECT_FALSE(e.path().filename().string().starts_with(".tes-")) << e.path();
  }
}

TEST_F(PlacementTest, ClassifiesManagedFilesFromMetadata) {
  const fs::path target = profile / "a.txt";
  // A read-only copy of the same object recorded as a managed copy is kept; the same copy
  // without that record, as a released file, or of another length, is placed again.
  write_file(target, "object bytes");
  fs::permissions(target, fs::perms(0444));
  const OwnedEntry copy = managed(Placement::Copy);
  // Keep here rests on the record: a Copy, not released, with the same hash, and a read-only file
  // of the recorded length.
  EXPECT_EQ(classify_managed_file(profile, object, kHex, target, &copy), PlanAction::Keep);
  EXPECT_EQ(classify_managed_file(profile, object, kHex, target, nullptr), PlanAction::Link);
  OwnedEntry released = copy;
  released.released = true;
  EXPECT_EQ(classify_managed_file(profile, object, kHex, target, &released), PlanAction::Link);
  OwnedEntry other = copy;
  other.object_hash = "00";
  EXPECT_EQ(classify_managed_file(profile, object, kHex, target, &other), PlanAction::Link);

  // A target the player made writable is placed again even though its content is right.
  fs::permissions(target, fs::perms(0644));
  EXPECT_EQ(classify_managed_file(profile, object, kHex, target, &copy), PlanAction::Link);

  // The object not in the store yet, a folder or a link at the target: Link.
  EXPECT_EQ(classify_managed_file(profile, object.string() + "x", kHex, target, &copy),
            PlanAction::Link);
  fs::create_directories(profile / "dir");
  EXPECT_EQ(classify_managed_file(profile, object, kHex, profile / "dir", &copy), PlanAction::Link);
  // A symlink that points at the very object still classifies as Link, because the link itself is
  // examined.
  fs::create_symlink(object, profile / "link");
  EXPECT_EQ(classify_managed_file(profile, object, kHex, profile / "link", &copy),
            PlanAction::Link);
}

TEST_F(PlacementTest, ReplacesAManagedFileTheGameChanged) {
  const fs::path target = profile / "config/x.cfg";
  write_file(target, "edited by the player");
  // With no record, a file whose bytes differ from the object is to be linked over.
  ASSERT_EQ(classify_managed_file(profile, object, kHex, target, nullptr), PlanAction::Link);
  auto placed = place_linked(profile, object, target, false);
  ASSERT_TRUE(placed.has_value()) << placed.error().display();
  // The edited file is replaced by a new name for the object rather than rewritten, so the
  // object's bytes stay as they were.
  EXPECT_TRUE(same_file(target, object));
  // The shared object's mode is untouched by the replacement.
  EXPECT_EQ(perms_of(object), fs::perms(0444));
}

TEST_F(PlacementTest, SeedsUserFilesOnceAndLeavesThemToThePlayer) {
  const fs::path target = profile / "options.txt";
  // User-file records differ only in the released flag. Each row pairs a record with the plan
  // expected for a target that does not exist yet.
  const OwnedEntry released{kHex, 1, Placement::Copy, true, 12, 0};
  const OwnedEntry unreleased{kHex, 1, Placement::Copy, false, 12, 0};
  struct Case {
    const OwnedEntry* previous;
    PlanAction action;
    bool released;
  } missing_cases[] = {
      {nullptr, PlanAction::Seed, false},
      {&unreleased, PlanAction::Seed, false},
      {&released, PlanAction::Leave, true},
  };
  // With the target missing, only a record the player already released gives Leave; no record, or
  // an unreleased one, gives Seed.
  for (const auto& c : missing_cases) {
    const SeededPlan plan = classify_seeded_file(profile, target, c.previous);
    EXPECT_EQ(plan.action, c.action);
    EXPECT_EQ(plan.released, c.released);
  }

  // A seeded file is a separate copy, not the object's inode. It gets mode 0644, or 0755 when the
  // executable flag is set, whatever the object's own 0444 mode.
  ASSERT_TRUE(place_seeded(profile, object, target, false).has_value());
  EXPECT_EQ(read_file(target), "object bytes");
  EXPECT_FALSE(same_file(target, object));
  EXPECT_EQ(perms_of(target), fs::perms(0644));
  ASSERT_TRUE(place_seeded(profile, object, profile / "bin/run.sh", true).has_value());
  EXPECT_EQ(perms_of(profile / "bin/run.sh"), fs::perms(0755));

  // Once there it belongs to the player, whatever it holds.
  write_file(target, "the player's own settings");
  const SeededPlan plan = classify_seeded_file(profile, target, nullptr);
  EXPECT_EQ(plan.action, PlanAction::Leave);
  EXPECT_TRUE(plan.released);
}

// Linking and seeding must fail with the same text in each case: a symlinked folder anywhere on
// the way, a plain file where a folder is needed, a target outside the build folder or equal to
// it, or a relative path with no parent. The path check does not normalise, so ../escape.jar is
// reported as given.
TEST_F(PlacementTest, RefusesToWriteThroughLinksOrEscape) {
  const fs::path outside = dir.path() / "outside";
  fs::create_directories(outside);
  fs::create_directory_symlink(outside, profile / "mods");
  write_file(profile / "config", "a plain file");

  struct Case {
    fs::path target;
    std::string text;
  } cases[] = {
      {profile / "mods/a.jar",
       "refusing to write through a symlinked directory: " + (profile / "mods").string()},
      {profile / "mods/sub/a.jar",
       "refusing to write through a symlinked directory: " + (profile / "mods").string()},
      {profile / "config/x.txt", "expected a directory: " + (profile / "config").string()},
      {dir.path() / "install/other/a.jar",
       "path escapes the profile: " + (dir.path() / "install/other/a.jar").string()},
      {profile / "../escape.jar",
       "path escapes the profile: " + (profile / "../escape.jar").string()},
      {profile, "path escapes the profile: " + profile.string()},
      {"a.jar", "dest has no parent"},
  };
  for (const auto& c : cases) {
    auto linked = place_linked(profile, object, c.target, false);
    ASSERT_FALSE(linked.has_value()) << c.target;
    EXPECT_EQ(linked.error(), CoreError::sync(c.text));
    auto seeded = place_seeded(profile, object, c.target, false);
    ASSERT_FALSE(seeded.has_value()) << c.target;
    EXPECT_EQ(seeded.error(), CoreError::sync(c.text));
  }
  // Nothing was written into the linked-to folder or next to the build folder.
  EXPECT_TRUE(fs::is_empty(outside));
  EXPECT_FALSE(fs::exists(dir.path() / "install/escape.jar"));

  // Classification through the linked folder never reports a managed file as in place; a user
  // file behind it is the player's and is left alone.
  write_file(outside / "a.jar", "x");
  EXPECT_EQ(classify_managed_file(profile, object, kHex, profile / "mods/a.jar", nullptr),
            PlanAction::Link);
  EXPECT_EQ(classify_seeded_file(profile, profile / "mods/a.jar", nullptr).action,
            PlanAction::Leave);
}

// Symlinks to a victim file sit at the exact temporary names that placement will use for
// options.txt. Every placement must still succeed while the victim keeps its bytes and its 0644
// mode.
TEST_F(PlacementTest, ALinkPlantedAtTheTemporaryNameIsNotFollowed) {
  const fs::path victim = dir.path() / "victim";
  write_file(victim, "precious");
  fs::permissions(victim, fs::perms(0644));
  const fs::path target = profile / "options.txt";
  for (const char* kind : {"link", "seed"}) {
    // placement_temp_name returns a bare file name, so joining it to the target's folder puts the
    // link where the temporary will be made.
    fs::create_symlink(victim, profile / placement_temp_name(kind, target));
  }
  ASSERT_TRUE(place_seeded(profile, object, target, false).has_value());
  ASSERT_TRUE(place_linked(profile, object, profile / "other.txt", false).has_value());
  ASSERT_TRUE(place_linked(profile, object, target, false).has_value());
  EXPECT_EQ(read_file(victim), "precious");
  EXPECT_EQ(perms_of(victim), fs::perms(0644));
  // The last link replaced the seeded copy at options.txt with the object itself.
  EXPECT_TRUE(same_file(target, object));

  // copy_object replaces a link at its destination instead of writing through it.
  fs::create_symlink(victim, profile / "dest");
  ASSERT_TRUE(copy_object(object, profile / "dest").has_value());
  EXPECT_EQ(read_file(victim), "precious");
  EXPECT_EQ(read_file(profile / "dest"), "object bytes");
  // A link in the store's place of an object is not copied from.
  fs::create_symlink(victim, dir.path() / "objects/fake");
  auto copied = copy_object(dir.path() / "objects/fake", profile / "dest2");
  ASSERT_FALSE(copied.has_value());
  EXPECT_TRUE(copied.error().text().starts_with("copy object: "));
}

// One Placer handles four targets across nested and missing folders. It creates folders as needed
// and replaces a stale file already at one target.
TEST_F(PlacementTest, OnePlacerForAWholeBuildLinksFreshAndReplacesExistingTargets) {
  const fs::path store = dir.path() / "objects";
  const fs::path second = store / "blake3/00/11" / "second";
  write_file(second, "second bytes");
  fs::permissions(second, fs::perms(0444));
  const std::vector<fs::path> targets = {profile / "a/b/one.jar", profile / "a/two.jar",
                                         profile / "a/b/c/three.jar", profile / "top.txt"};
  fs::create_directories(profile / "a/b");
  write_file(profile / "a/b/one.jar", "stale");  // replaced through the temporary name
  {
    Placer placer(profile, store);
    for (const auto& t : targets) {
      auto placed = placer.link(object, t, false);
      ASSERT_TRUE(placed.has_value()) << placed.error().display();
      EXPECT_EQ(*placed, Placement::Hardlink);
    }
    // Placing over what is the object already, and over another object's link.
    for (const auto& t : targets)
      ASSERT_TRUE(placer.link(t == targets[1] ? second : object, t, false));
  }
  // Checked after the Placer is destroyed: every target is the intended inode and no .tes-
  // temporary remains anywhere in the tree.
  for (const auto& t : targets) EXPECT_TRUE(same_file(t, t == targets[1] ? second : object)) << t;
  for (const auto& e : fs::recursive_directory_iterator(profile)) {
    EXPECT_FALSE(e.path().filename().string().starts_with(".tes-")) << e.path();
  }

  // A folder swapped for a link is refused, also after its neighbour was placed by the same
  // placer; nothing is written through it.
  const fs::path outside = dir.path() / "outside";
  fs::create_directories(outside);
  // A fresh Placer places into x first. Then y becomes a link, and a later target under y must
  // still be refused, though the placer has already worked in this build folder.
  Placer placer(profile, store);
  ASSERT_TRUE(placer.link(object, profile / "x/first.jar", false));
  fs::create_directory_symlink(outside, profile / "y");
  auto refused = placer.link(object, profile / "y/z/f.jar", false);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(),
            "refusing to write through a symlinked directory: " + (profile / "y").string());
  // Refusal happens before anything is created under the linked folder, so the outside folder
  // stays empty.
  EXPECT_TRUE(fs::is_empty(outside));
}

// Once a link finds its name taken, the folder's names are read once and the files after it
// follow that listing; a listing that has gone stale (a file made or removed since) still ends
// with every target the object and no temporary left.
TEST_F(PlacementTest, APlacerFollowsTheFolderListingEvenWhenItGoesStale) {
  const fs::path store = dir.path() / "objects";
  const fs::path mods = profile / "mods";
  fs::create_directories(mods);
  write_file(mods / "a.jar", "stale");
  fs::create_hard_link(object, mods / "b.jar");  // the object already
  write_file(mods / "d.jar", "stale");
  const fs::path fake = store / "fake";
  // fake sits where a store object would be, but it is a symlink to a path that does not exist.
  fs::create_symlink(dir.path() / "elsewhere", fake);

  Placer placer(profile, store);
  ASSERT_TRUE(placer.link(object, mods / "a.jar", false));  // taken: the folder is listed
  write_file(mods / "c.jar", "made after the listing");
  fs::remove(mods / "d.jar");
  for (const char* name : {"b.jar", "c.jar", "d.jar", "e.jar"}) {
    auto placed = placer.link(object, mods / name, false);
    ASSERT_TRUE(placed.has_value()) << name << ": " << placed.error().display();
    EXPECT_EQ(*placed, Placement::Hardlink);
  }
  // A link in the store at an object's name is never placed, over a file or at a fresh name.
  for (const char* name : {"a.jar", "f.jar"}) {
    // A store entry that is a link is refused with EINVAL at a taken name (a.jar) and at a free
    // name (f.jar) alike.
    auto refused = placer.link(fake, mods / name, false);
    ASSERT_FALSE(refused.has_value()) << name;
    EXPECT_EQ(refused.error().text(),
              "place " + (mods / name).string() + ": Invalid argument (os error 22)");
  }
  for (const char* name : {"a.jar", "b.jar", "c.jar", "d.jar", "e.jar"}) {
    EXPECT_TRUE(same_file(mods / name, object)) << name;
  }
  std::vector<std::string> names;
  // The directory holds exactly the five linked names: no temporary and no f.jar from the refused
  // attempts.
  for (const auto& e : fs::directory_iterator(mods)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"a.jar", "b.jar", "c.jar", "d.jar", "e.jar"}));
}

// Indices are grouped by parent folder and the folders are sorted by path: /p, /p/a, /p/a/b, /p/b.
// That gives 3, then 1 and 4, then 5, then 0 and 2, keeping input order within a folder.
TEST(PlacementOrder, FolderByFolderKeepingTheOrderWithinEach) {
  const std::vector<std::string_view> targets = {"/p/b/x", "/p/a/y", "/p/b/z", "/p/top", "/p/a/w",
                                                 "/p/a/b/v"};
  EXPECT_EQ(placement_order(targets), (std::vector<std::size_t>{3, 1, 4, 5, 0, 2}));
  EXPECT_TRUE(placement_order({}).empty());
}

TEST(PlacementNames, TemporaryNamesAreStableAndFitNameMax) {
  // A target path of 40 bytes in all.
  const fs::path forty = "/home/u/inst/b/config/x12345/options.txt";
  ASSERT_EQ(forty.native().size(), 40u);
  EXPECT_EQ(placement_temp_name("link", forty), ".tes-link-options.txt-40");
  EXPECT_EQ(placement_temp_name("seed", forty), ".tes-seed-options.txt-40");
  // The bytes \xff\xfe are not valid UTF-8 and appear as f, while 5 is still the raw length of the
  // whole path.
  EXPECT_EQ(placement_temp_name("link", fs::path("/b/\xff\xfe")), ".tes-link-f-5");

  const std::string long_name(250, 'n');
  const std::string long_utf8 =
      std::string(120, 'x') + std::string(60, 'a') + "ééééééééééééé" + std::string(60, 'z');
  // Two cases: a 250-byte name, and one with two-byte characters. In both the result stays within
  // 255 bytes, is stable across calls, changes when the name grows, starts with the name's first
  // 20 bytes and ends with 3 for "/p/" plus the name's length.
  for (const std::string& name : {long_name, long_utf8}) {
    const std::string made = placement_temp_name("link", fs::path("/p") / name);
    EXPECT_LE(made.size(), 255u);
    EXPECT_EQ(made, placement_temp_name("link", fs::path("/p") / name));
    EXPECT_NE(made, placement_temp_name("link", fs::path("/p") / (name + "2")));
    EXPECT_TRUE(made.starts_with(".tes-link-" + name.substr(0, 20)));
    EXPECT_TRUE(made.ends_with("-" + std::to_string(3 + name.size())));
  }

  // And placement with such a name works.
  TempDir dir;
  fs::create_directories(dir.path() / "b");
  write_file(dir.path() / "o", "x");
  // Linking to a 250-byte name succeeds end to end, so the shortened temporary name is one the
  // file system accepts.
  ASSERT_TRUE(place_linked(dir.path() / "b", dir.path() / "o", dir.path() / "b" / long_name, false)
                  .has_value());
  EXPECT_EQ(read_file(dir.path() / "b" / long_name), "x");
}

TEST(PlacementCopy, CopiesReadOnlyAcrossFileSystems) {
  // /dev/shm is a tmpfs; a link from it into the temporary folder fails with EXDEV.
  TempDir dir;
  struct stat shm {
  }, tmp{};
  // Skips unless /dev/shm is writable and on another device than the temporary folder, because
  // only then does a hard link fail with EXDEV.
  if (::stat("/dev/shm", &shm) != 0 || ::stat(dir.path().c_str(), &tmp) != 0 ||
      shm.st_dev == tmp.st_dev || ::access("/dev/shm", W_OK) != 0) {
    GTEST_SKIP() << "no second file system to link across";
  }
  const fs::path store = fs::path("/dev/shm") / ("tessaron-store-" + std::to_string(::getpid()));
  fs::create_directories(store);
  const fs::path object = store / kHex;
  write_file(object, "program");
  fs::permissions(object, fs::perms(0555));
  const fs::path profile = dir.path() / "build";
  fs::create_directories(profile);

  // Across devices the object is copied and Copy is reported. The mode follows the executable
  // flag, 0555 or 0444, not the object's own 0555.
  auto placed = place_linked(profile, object, profile / "bin/java", true);
  auto plain = place_linked(profile, object, profile / "data.bin", false);
  const auto program_perms = perms_of(profile / "bin/java");
  const auto plain_perms = perms_of(profile / "data.bin");
  const std::string content = read_file(profile / "bin/java");
  // The store in /dev/shm is removed before any assertion can stop the test, so it is not left
  // behind.
  fs::remove_all(store);
  ASSERT_TRUE(placed.has_value()) << placed.error().display();
  ASSERT_TRUE(plain.has_value()) << plain.error().display();
  EXPECT_EQ(*placed, Placement::Copy);
  EXPECT_EQ(program_perms, fs::perms(0555));
  EXPECT_EQ(plain_perms, fs::perms(0444));
  EXPECT_EQ(content, "program");
}

// A rename replaces a target even when it is 0444, since it needs write access to the folder, not
// to the file.
TEST_F(PlacementTest, RenameIntoPlaceReplacesAReadOnlyTarget) {
  const fs::path target = profile / "t";
  write_file(target, "old");
  fs::permissions(target, fs::perms(0444));
  write_file(profile / ".tes-x", "new");
  ASSERT_TRUE(rename_into_place(profile / ".tes-x", target).has_value());
  EXPECT_EQ(read_file(target), "new");

  // A folder in the target's place that cannot be removed: the temporary file goes too.
  fs::create_directories(profile / "busy/inside");
  write_file(profile / ".tes-y", "new");
  auto failed = rename_into_place(profile / ".tes-y", profile / "busy");
  ASSERT_FALSE(failed.has_value());
  // The failure is reported under the target's path, prefixed with place.
  EXPECT_TRUE(failed.error().text().starts_with("place " + (profile / "busy").string() + ": "));
  EXPECT_FALSE(fs::exists(profile / ".tes-y"));
}

// The result converts to true on failure. It is false when the hard link is removed, and true for
// a target already gone or one reached through a symlinked folder.
TEST_F(PlacementTest, RemovalNeverChangesTheSharedMode) {
  const fs::path target = profile / "a";
  fs::create_hard_link(object, target);
  EXPECT_FALSE(remove_file_forced(profile, target));
  EXPECT_FALSE(fs::exists(target));
  // Removing one name of a shared inode must not change its mode, or the store's object would
  // change too.
  EXPECT_EQ(perms_of(object), fs::perms(0444));
  EXPECT_TRUE(remove_file_forced(profile, target));  // already gone: the system's error

  const fs::path outside = dir.path() / "outside";
  write_file(outside / "f", "x");
  fs::create_directory_symlink(outside, profile / "lnk");
  EXPECT_TRUE(remove_file_forced(profile, profile / "lnk/f"));
  EXPECT_TRUE(fs::exists(outside / "f"));
}

// Previous records cover a stale managed file, a kept one, a user file, a missing file, a folder,
// a path through a link, an escape, and the link itself. Only mods/old.jar is removed, so the
// count is 1.
TEST_F(PlacementTest, PrunesManagedFilesNoLongerWanted) {
  const fs::path outside = dir.path() / "outside";
  write_file(outside / "victim", "x");
  fs::create_directory_symlink(outside, profile / "linked");
  write_file(profile / "mods/old.jar", "x");
  write_file(profile / "mods/kept.jar", "x");
  write_file(profile / "options.txt", "user");
  fs::create_directories(profile / "now-a-folder");
  write_file(dir.path() / "install/escape", "x");

  const OwnedEntry m = managed(Placement::Hardlink);
  const OwnedEntry user{kHex, 1, Placement::Copy, true, 0, 0};
  InstalledMap previous{
      {"mods/old.jar", m}, {"mods/kept.jar", m}, {"options.txt", user}, {"gone.jar", m},
      {"now-a-folder", m}, {"linked/victim", m}, {"../escape", m},      {"linked", m},
  };
  auto pruned = prune_unwanted_files(profile, previous, {"mods/kept.jar"});
  ASSERT_TRUE(pruned.has_value());
  EXPECT_EQ(*pruned, 1u);
  EXPECT_FALSE(fs::exists(profile / "mods/old.jar"));
  EXPECT_TRUE(fs::exists(profile / "mods/kept.jar"));
  EXPECT_TRUE(fs::exists(profile / "options.txt"));
  EXPECT_TRUE(fs::is_directory(profile / "now-a-folder"));
  EXPECT_TRUE(fs::exists(outside / "victim"));
  EXPECT_TRUE(fs::exists(dir.path() / "install/escape"));
  EXPECT_TRUE(fs::is_symlink(profile / "linked"));

  // An empty wanted set removes every managed file and keeps every user file.
  auto all = prune_unwanted_files(profile, previous, {});
  ASSERT_TRUE(all.has_value());
  EXPECT_EQ(*all, 1u);
  EXPECT_TRUE(fs::exists(profile / "options.txt"));
}

// Only a regular file of exactly the given size counts as present. Anything else at the name is
// deleted, even a folder with contents.
TEST_F(PlacementTest, ObjectsArePresentOnlyAsRegularFilesOfTheirSize) {
  EXPECT_TRUE(object_present(object, 12));
  EXPECT_FALSE(object_present(object, 13));  // a short file left by a crash goes
  EXPECT_FALSE(fs::exists(object));
  fs::create_directories(object / "junk");
  EXPECT_FALSE(object_present(object, 12));
  EXPECT_FALSE(fs::exists(object));
  EXPECT_FALSE(object_present(object, 12));  // nothing there
}

// persist_object moves a .part file to the object's name with the given mode and replaces a folder
// that stands there; a missing part fails with text starting persist object.
TEST_F(PlacementTest, PersistsDownloadsIntoTheStore) {
  const fs::path store = dir.path() / "objects/blake3/aa/bb";
  fs::create_directories(store);
  const fs::path fresh = store / "aabb01";
  write_file(fresh.string() + ".part", "12345");
  ASSERT_TRUE(persist_object(fresh.string() + ".part", fresh, 0555).has_value());
  EXPECT_EQ(read_file(fresh), "12345");
  EXPECT_EQ(perms_of(fresh), fs::perms(0555));

  // A folder in the object's place is replaced by the download.
  const fs::path blocked = store / "aabb03";
  fs::create_directories(blocked / "junk");
  write_file(blocked.string() + ".part", "12345");
  ASSERT_TRUE(persist_object(blocked.string() + ".part", blocked, 0444).has_value());
  EXPECT_EQ(read_file(blocked), "12345");
  EXPECT_EQ(perms_of(blocked), fs::perms(0444));

  auto missing = persist_object(store / "none.part", store / "none", 0444);
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().text().starts_with("persist object: "));
}

}  // namespace
}  // namespace tessaron::core
