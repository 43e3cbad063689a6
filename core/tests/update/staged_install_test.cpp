#include "tessaron/core/update/staged_install.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <set>
#include <string>

#include "tessaron/core/base/file_io.hpp"
#include "tessaron/testing/bundle_archives.hpp"
#include "tessaron/testing/temp_dir.hpp"

namespace tessaron::core {
namespace {

namespace fs = std::filesystem;
namespace ts = tessaron::testing;
using ts::read_file;
using ts::write_file;

// An artifact of `kind` whose signed size is `size`.
proto::LauncherArtifact artifact_of(proto::ArtifactKind kind, std::uint64_t size = 0) {
  proto::LauncherArtifact artifact;
  artifact.kind = kind;
  artifact.object.emplace();
  artifact.object->size = size;
  return artifact;
}

class StagedInstallTest : public ::testing::Test {
 protected:
  fs::path staging() const { return temp.path() / ".tessaron-update"; }
  fs::path bundle() const { return staging() / "bundle"; }
  // The archive as the download leaves it in the staging folder.
  fs::path staged(const std::string& bytes) const {
    const fs::path file = staging() / "launcher.download";
    write_file(file, bytes);
    return file;
  }
  // The archive as a release signed with its own size.
  Result<fs::path> prepare_bundle(const std::string& bytes) const {
    return prepare_staged_update(artifact_of(proto::ArtifactKind::AppBundle, bytes.size()),
                                 staged(bytes), staging());
  }
  ts::TempDir temp;
};

TEST_F(StagedInstallTest, AProgramFilePassesThrough) {
  const fs::path file = staged("program");
  for (const auto kind : {proto::ArtifactKind::Executable, proto::ArtifactKind::AppImage}) {
    EXPECT_EQ(prepare_staged_update(artifact_of(kind), file, staging()).value(), file);
  }
  EXPECT_FALSE(fs::exists(bundle()));
}

TEST_F(StagedInstallTest, ABundleIsUnpackedAndTheArchiveDeleted) {
  const fs::path archive = staged(ts::make_tar_gz(
      {ts::tar_folder("Tessaron.app"), ts::tar_folder("Tessaron.app/Contents/MacOS"),
       ts::tar_file("Tessaron.app/Contents/MacOS/tessaron", "new", 0755),
       ts::tar_symlink("Tessaron.app/Contents/Resources", "MacOS"),
       ts::tar_hardlink("Tessaron.app/Contents/copy", "Tessaron.app/Contents/MacOS/tessaron")}));
  const auto app = prepare_staged_update(
      artifact_of(proto::ArtifactKind::AppBundle, fs::file_size(archive)), archive, staging());
  ASSERT_TRUE(app) << app.error().display();
  EXPECT_EQ(app->filename(), "Tessaron.app");
  EXPECT_EQ(read_file(*app / "Contents/MacOS/tessaron"), "new");
  EXPECT_EQ(read_file(*app / "Contents/copy"), "new");
  EXPECT_TRUE(fs::is_symlink(*app / "Contents/Resources"));
  EXPECT_FALSE(fs::exists(archive));
}

TEST_F(StagedInstallTest, HostileArchivesAreRefused) {
  struct Case {
    std::string name;
    std::vector<ts::TarEntry> entries;
    std::string error;
  };
  const Case cases[] = {
      {"dot-dot",
       {ts::tar_file("a.app/x", "1"), ts::tar_file("../x", "2"), ts::tar_file("b", "3")},
       "launch: bundle entry escapes the target: ../x"},
      {"inner dot-dot",
       {ts::tar_file("a.app/x", "1"), ts::tar_file("a.app/../../x", "2")},
       "launch: bundle entry escapes the target: a.app/../../x"},
      {"absolute",
       {ts::tar_file("a.app/x", "1"), ts::tar_file("/tmp/x", "2")},
       "launch: bundle entry escapes the target: /tmp/x"},
      {"link out",
       {ts::tar_file("a.app/x", "1"), ts::tar_symlink("a.app/up", "../../..")},
       "launch: bundle entry escapes the target: a.app/up"},
      {"absolute link",
       {ts::tar_file("a.app/x", "1"), ts::tar_symlink("a.app/etc", "/etc")},
       "launch: bundle entry escapes the target: a.app/etc"},
      // Each link alone points inside, read as text; on disk, esc goes through up to the
      // bundle folder and two folders above it.
      {"link chain",
       {ts::tar_file("a.app/x", "1"), ts::tar_symlink("a.app/c/up", "../.."),
        ts::tar_symlink("a.app/c/esc", "up/../.."), ts::tar_file("b", "3")},
       "launch: bundle entry escapes the target: a.app/c/up"},
      {"link up that stays inside",
       {ts::tar_file("a.app/x", "1"), ts::tar_symlink("a.app/c/x", "../x")},
       "launch: bundle entry escapes the target: a.app/c/x"},
      {"hard link out",
       {ts::tar_file("a.app/x", "1"), ts::tar_hardlink("a.app/p", "../../passwd")},
       "launch: bundle entry escapes the target: a.app/p"},
      {"fifo",
       {ts::tar_file("a.app/x", "1"), ts::tar_fifo("a.app/pipe")},
       "launch: bundle entry escapes the target: a.app/pipe"},
  };
  for (const Case& c : cases) {
    const auto result = prepare_bundle(ts::make_tar_gz(c.entries));
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error().display(), c.error) << c.name;
    // What came before the bad entry is unpacked, nothing after it, nothing outside.
    EXPECT_EQ(read_file(bundle() / "a.app/x"), "1") << c.name;
    EXPECT_FALSE(fs::exists(bundle() / "b")) << c.name;
    EXPECT_FALSE(fs::exists(staging() / "x")) << c.name;
    EXPECT_FALSE(fs::exists(temp.path() / "x")) << c.name;
  }
}

TEST_F(StagedInstallTest, TheBundleMustBeAPlainTopLevelAppFolder) {
  const fs::path outside = temp.path() / "Elsewhere.app";
  fs::create_directories(outside);
  struct Case {
    std::string name;
    std::vector<ts::TarEntry> entries;
  };
  const Case cases[] = {
      {"capitals", {ts::tar_file("T.APP/Contents/MacOS/t", "x")}},
      {"nested", {ts::tar_file("dist/T.app/Contents/MacOS/t", "x")}},
      {"a file", {ts::tar_file("T.app", "x")}},
      {"a link to a folder inside", {ts::tar_folder("real"), ts::tar_symlink("T.app", "real")}},
  };
  for (const Case& c : cases) {
    const auto result = prepare_bundle(ts::make_tar_gz(c.entries));
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error().display(), "launch: release archive has no .app bundle") << c.name;
    EXPECT_TRUE(fs::exists(staging() / "launcher.download")) << c.name;  // the archive stays
  }
}

TEST_F(StagedInstallTest, TwoBundlesGiveTheFirstInListingOrder) {
  const auto app = prepare_bundle(ts::make_tar_gz({ts::tar_file("One.app/Contents/MacOS/a", "1"),
                                                   ts::tar_file("Two.app/Contents/MacOS/b", "2")}));
  ASSERT_TRUE(app) << app.error().display();
  fs::path first;
  for (const auto& entry : fs::directory_iterator(bundle())) {
    first = entry.path();
    break;
  }
  EXPECT_EQ(*app, first);
}

TEST_F(StagedInstallTest, AFileThatIsNotGzip) {
  for (const std::string& bytes : {std::string("not an archive at all"), std::string(1024, '\0')}) {
    const auto result = prepare_bundle(bytes);
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().display().starts_with("launch: read bundle entry: "))
        << result.error().display();
    EXPECT_TRUE(fs::is_empty(bundle()));
  }
}

// What a small signed archive may unpack to, counted over all its entries: 32 times its signed
// size. One huge entry of zeros (a few KiB packed) is stopped, and so are many entries without
// data, each costing at least its header; the staging folder goes.
TEST_F(StagedInstallTest, ABundleMayNotUnpackToMoreThanItsReleaseAllows) {
  constexpr std::uint64_t kMiB = 1 << 20;
  const std::string zeros(16 * kMiB, '\0');
  const auto sized = [&zeros](std::uint64_t n) { return zeros.substr(0, n); };
  // Empty folders pack to a few bytes each, yet each takes a block on disk.
  std::vector<ts::TarEntry> many_folders{ts::tar_file("T.app/Contents/MacOS/t", "x")};
  for (int i = 0; i < 20'000; ++i)
    many_folders.push_back(ts::tar_folder("T.app/d" + std::to_string(i)));
  struct Case {
    std::string name;
    std::vector<ts::TarEntry> entries;
    std::uint64_t signed_size;  // 0: the archive's own size
    bool fits;
  };
  const Case cases[] = {
      {"exactly the bound", {ts::tar_file("T.app/Contents/MacOS/t", sized(kMiB))}, kMiB / 32, true},
      {"one byte more",
       {ts::tar_file("T.app/Contents/MacOS/t", sized(kMiB + 1))},
       kMiB / 32,
       false},
      {"over the bound together",
       {ts::tar_file("T.app/Contents/MacOS/t", sized(kMiB / 2)),
        ts::tar_file("T.app/Contents/MacOS/u", sized(kMiB / 2 + 1))},
       kMiB / 32,
       false},
      {"a packed run of zeros", {ts::tar_file("T.app/Contents/MacOS/t", zeros)}, 0, false},
      {"many entries without data", many_folders, 0, false},
  };
  for (const Case& c : cases) {
    const std::string archive = ts::make_tar_gz(c.entries);
    const std::uint64_t size = c.signed_size != 0 ? c.signed_size : archive.size();
    const auto result = prepare_staged_update(artifact_of(proto::ArtifactKind::AppBundle, size),
                                              staged(archive), staging());
    if (c.fits) {
      ASSERT_TRUE(result) << c.name << ": " << result.error().display();
      EXPECT_EQ(fs::file_size(*result / "Contents/MacOS/t"), kMiB) << c.name;
      continue;
    }
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error().display(), "launch: bundle is larger than its release allows")
        << c.name;
    EXPECT_FALSE(fs::exists(staging())) << c.name;
  }
}

TEST(UnpackedBundleLimit, ThirtyTwoTimesTheSignedSizeAtMostEightGiB) {
  constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;
  const std::pair<std::uint64_t, std::uint64_t> cases[] = {
      {0, 0},
      {1000, 32000},
      {kGiB / 4, 8 * kGiB},
      {kGiB / 4 + 1, 8 * kGiB},
      {std::uint64_t{1} << 60, 8 * kGiB},  // 32 times it would wrap around
      {~std::uint64_t{0}, 8 * kGiB},
  };
  for (const auto& [signed_size, limit] : cases) {
    EXPECT_EQ(unpacked_bundle_limit(signed_size), limit) << signed_size;
  }
}

TEST_F(StagedInstallTest, AnEarlierBundleFolderIsClearedFirst) {
  write_file(bundle() / "Old.app/Contents/MacOS/old", "old");
  const auto app = prepare_bundle(ts::app_bundle_tar_gz("New", "tessaron", "new"));
  ASSERT_TRUE(app) << app.error().display();
  EXPECT_EQ(app->filename(), "New.app");
  EXPECT_FALSE(fs::exists(bundle() / "Old.app"));
}

mode_t mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0);
  return st.st_mode & 07777;
}

TEST_F(StagedInstallTest, SwapKeepsTheBackupAndTheMode) {
  const fs::path program = temp.path() / "tessaron";
  write_file(program, "old");
  ::chmod(program.c_str(), 0750);
  write_file(program.string() + ".old", "from an earlier update");
  const fs::path fresh = staged("new");
  ::chmod(fresh.c_str(), 0600);

  ASSERT_TRUE(install_staged_update(InstallTarget::executable(program), fresh));
  EXPECT_EQ(read_file(program), "new");
  EXPECT_EQ(mode_of(program), 0750u);
  EXPECT_EQ(read_file(program.string() + ".old"), "old");
  EXPECT_FALSE(fs::exists(fresh));

  // A program that was not executable for its owner becomes so.
  ::chmod(program.c_str(), 0644);
  ASSERT_TRUE(install_staged_update(InstallTarget::app_image(program), staged("newer")));
  EXPECT_EQ(mode_of(program), 0744u);
}

TEST_F(StagedInstallTest, AMissingProgramIsSimplyInstalled) {
  const fs::path program = temp.path() / "tessaron";
  ASSERT_TRUE(install_staged_update(InstallTarget::executable(program), staged("new")));
  EXPECT_EQ(read_file(program), "new");
  EXPECT_EQ(mode_of(program), 0755u);
  EXPECT_FALSE(fs::exists(program.string() + ".old"));
}

TEST_F(StagedInstallTest, WrongShapesAndManagedAreRefused) {
  const fs::path program = temp.path() / "tessaron";
  write_file(program, "old");
  fs::create_directories(staging() / "folder");
  const fs::path file = staged("new");
  struct Case {
    InstallTarget target;
    fs::path new_path;
    std::string error;
  };
  const Case cases[] = {
      {InstallTarget::managed("installed under /usr/"), file,
       "launch: this installation is managed and cannot self-update"},
      {InstallTarget::executable(program), staging() / "folder",
       "launch: staged update is not a launcher executable"},
      {InstallTarget::app_bundle(temp.path() / "T.app"), file,
       "launch: staged update is not an .app bundle"},
  };
  for (const Case& c : cases) {
    const auto result = install_staged_update(c.target, c.new_path);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().display(), c.error);
  }
  EXPECT_EQ(read_file(program), "old");
}

// The new program cannot be moved in (another file system): the old one is back in place.
TEST_F(StagedInstallTest, AFailedMoveInRollsBack) {
  ts::TempDir other;  // under the same temporary folder: look for another file system
  const fs::path shm = "/dev/shm";
  struct stat a {
  }, b{};
  if (::stat(shm.c_str(), &a) != 0 || ::stat(temp.path().c_str(), &b) != 0 ||
      a.st_dev == b.st_dev) {
    GTEST_SKIP() << "no second file system to fail the rename";
  }
  const fs::path foreign = shm / ("tessaron-update-test-" + std::to_string(::getpid()));
  write_file(foreign, "new");
  const fs::path program = temp.path() / "tessaron";
  write_file(program, "old");
  const auto result = install_staged_update(InstallTarget::executable(program), foreign);
  fs::remove(foreign);
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().display().starts_with("launch: install the new launcher: "))
      << result.error().display();
  EXPECT_EQ(read_file(program), "old");
  EXPECT_FALSE(fs::exists(program.string() + ".old"));
}

// Moving aside fails when the folder is read-only: nothing changes.
TEST_F(StagedInstallTest, AReadOnlyFolderChangesNothing) {
  if (::geteuid() == 0) GTEST_SKIP() << "the superuser writes into read-only folders";
  const fs::path folder = temp.path() / "ro";
  const fs::path program = folder / "tessaron";
  write_file(program, "old");
  const fs::path fresh = staged("new");
  ::chmod(folder.c_str(), 0555);
  const auto result = install_staged_update(InstallTarget::executable(program), fresh);
  ::chmod(folder.c_str(), 0755);
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().display().starts_with("launch: move the running launcher aside: "));
  EXPECT_EQ(read_file(program), "old");
  EXPECT_EQ(read_file(fresh), "new");
}

// What the target's path runs: the bytes of its program (a bundle's Contents/MacOS/tessaron),
// or "" when the path names no runnable program file.
std::string runnable_at(const InstallTarget& target) {
  const fs::path file = target.kind == InstallTarget::Kind::AppBundle
                            ? target.path / "Contents/MacOS/tessaron"
                            : target.path;
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & S_IXUSR) == 0) {
    return "";
  }
  return read_file(file);
}

// The system's swap calls, each written down with its paths (relative to `folder`), with a look
// at the target's path and at its backup before and after each one: a kill between two calls
// leaves the disk as such a look finds it. The calls numbered in `fail_at` fail with EIO instead
// of running; with `unsupported` set, every link and exchange answers it.
class WatchedCalls {
 public:
  WatchedCalls(fs::path folder, InstallTarget target, std::set<int> fail_at, int unsupported)
      : folder_(std::move(folder)),
        target_(std::move(target)),
        fail_at_(std::move(fail_at)),
        unsupported_(unsupported) {}

  SwapCalls calls() {
    const SwapCalls& system = system_swap_calls();
    return {watched("link", system.link, true), watched("rename", system.rename, false),
            watched("exchange", system.exchange, true),
            [this, real = system.flush](const fs::path& path) {
              return run("flush " + relative(path), false, [&] { return real(path); });
            }};
  }

  struct Look {
    std::string at_path;    // what the target's path runs
    std::string at_backup;  // what its backup runs
  };
  std::vector<std::string> made;  // the calls, in order
  std::vector<Look> seen;

 private:
  using Call = std::function<int(const fs::path&, const fs::path&)>;
  Call watched(std::string name, Call real, bool may_be_missing) {
    return [this, name, real, may_be_missing](const fs::path& a, const fs::path& b) {
      return run(name + " " + relative(a) + " " + relative(b), may_be_missing,
                 [&] { return real(a, b); });
    };
  }

  int run(std::string call, bool may_be_missing, const std::function<int()>& real) {
    look();
    made.push_back(std::move(call));
    int answer = 0;
    if (unsupported_ != 0 && may_be_missing) {
      answer = unsupported_;
    } else if (fail_at_.contains(static_cast<int>(made.size()) - 1)) {
      answer = EIO;
    } else {
      answer = real();
    }
    look();
    return answer;
  }

  void look() {
    const fs::path backup = old_install_path(target_.path);
    seen.push_back({runnable_at(target_), runnable_at(target_.kind == InstallTarget::Kind::AppBundle
                                                          ? InstallTarget::app_bundle(backup)
                                                          : InstallTarget::executable(backup))});
  }

  std::string relative(const fs::path& path) const {
    return path.lexically_relative(folder_).string();
  }

  fs::path folder_;
  InstallTarget target_;
  std::set<int> fail_at_;
  int unsupported_;
};

// Every step of the swap and of its way back, failed in turn and watched throughout: with hard
// links and exchanges the path always runs the old or the new program, and the new one only
// while the backup runs the old one; a new program file, or a bundle's file system, is flushed
// before anything is moved, and a failed flush leaves all as it was; without links or exchanges
// the old two renames still install and roll back.
TEST_F(StagedInstallTest, TheSwapKeepsAProgramAtThePath) {
  using Calls = std::vector<std::string>;
  struct Case {
    bool bundle;
    int unsupported;
    std::set<int> fail_at;
    Calls made;
    std::string error;         // "" when the swap succeeds
    bool still_staged = true;  // after a failure: the new one is back in the staging folder
    bool installed = true;     // an old program is at the path before the swap
  };
  const std::string io = ": " + detail::os_error_text(EIO);
  // The program file and its calls.
  const std::string file_flush = "flush .tessaron-update/launcher.download";
  const std::string file_in = "rename .tessaron-update/launcher.download tessaron";
  const std::string link = "link tessaron tessaron.old";
  const std::string file_aside = "rename tessaron tessaron.old";
  const std::string file_back = "rename tessaron.old tessaron";
  // The bundle and its calls.
  const std::string flush = "flush .tessaron-update/bundle/T.app";
  const std::string to_backup = "rename .tessaron-update/bundle/T.app T.app.old";
  const std::string exchange = "exchange T.app.old T.app";
  const std::string to_staging = "rename T.app.old .tessaron-update/bundle/T.app";
  const std::string bundle_aside = "rename T.app T.app.old";
  const std::string bundle_in = "rename .tessaron-update/bundle/T.app T.app";
  const std::string bundle_back = "rename T.app.old T.app";
  const Case cases[] = {
      {false, 0, {}, {file_flush, link, file_in}, ""},
      // Unflushed, the renamed file may be short or empty after a power cut (its blocks are
      // only taken at write-back, where a full disk shows): the old program stays.
      {false, 0, {0}, {file_flush}, "launch: flush the new launcher" + io},
      {false, 0, {1}, {file_flush, link}, "launch: move the running launcher aside" + io},
      {false, 0, {2}, {file_flush, link, file_in}, "launch: install the new launcher" + io},
      {false, EPERM, {}, {file_flush, link, file_aside, file_in}, ""},
      {false, EXDEV, {}, {file_flush, link, file_aside, file_in}, ""},
      {false, EMLINK, {}, {file_flush, link, file_aside, file_in}, ""},
      {false, ENOSYS, {}, {file_flush, link, file_aside, file_in}, ""},
      {false, EOPNOTSUPP, {}, {file_flush, link, file_aside, file_in}, ""},
      {false,
       EPERM,
       {2},
       {file_flush, link, file_aside},
       "launch: move the running launcher aside" + io},
      {false,
       EPERM,
       {3},
       {file_flush, link, file_aside, file_in, file_back},
       "launch: install the new launcher" + io},
      // Nothing at the path yet: the new file is still flushed before it is renamed there.
      {false, 0, {}, {file_flush, file_in}, "", true, false},
      {false, 0, {0}, {file_flush}, "launch: flush the new launcher" + io, true, false},
      {true, 0, {}, {flush, to_backup, exchange}, ""},
      {true, 0, {0}, {flush}, "launch: flush the new bundle" + io},
      {true, 0, {1}, {flush, to_backup}, "launch: install the new bundle" + io},
      {true,
       0,
       {2},
       {flush, to_backup, exchange, to_staging},
       "launch: install the new bundle" + io},
      // The new bundle cannot leave the backup path either: it goes, never passing for the old.
      {true,
       0,
       {2, 3},
       {flush, to_backup, exchange, to_staging},
       "launch: install the new bundle" + io,
       false},
      {true, EINVAL, {}, {flush, to_backup, exchange, to_staging, bundle_aside, bundle_in}, ""},
      {true,
       EINVAL,
       {3},
       {flush, to_backup, exchange, to_staging},
       "launch: install the new bundle" + io,
       false},
      {true,
       EINVAL,
       {4},
       {flush, to_backup, exchange, to_staging, bundle_aside},
       "launch: move the bundle aside" + io},
      {true,
       EINVAL,
       {5},
       {flush, to_backup, exchange, to_staging, bundle_aside, bundle_in, bundle_back},
       "launch: install the new bundle" + io},
  };
  int n = 0;
  for (const Case& c : cases) {
    std::string name = std::string(c.bundle ? "bundle" : "file") + " unsupported " +
                       std::to_string(c.unsupported) + " fail at";
    for (const int at : c.fail_at) name += " " + std::to_string(at);
    if (!c.installed) name += ", nothing installed";
    const fs::path folder = temp.path() / std::to_string(n++);
    const fs::path staging = folder / ".tessaron-update";
    const InstallTarget target = c.bundle ? InstallTarget::app_bundle(folder / "T.app")
                                          : InstallTarget::executable(folder / "tessaron");
    const fs::path old_program = c.bundle ? target.path / "Contents/MacOS/tessaron" : target.path;
    const fs::path fresh = c.bundle ? staging / "bundle/T.app" : staging / "launcher.download";
    const fs::path new_program = c.bundle ? fresh / "Contents/MacOS/tessaron" : fresh;
    if (c.installed) {
      write_file(old_program, "old");
      ::chmod(old_program.c_str(), 0755);
    } else {
      fs::create_directories(folder);
    }
    write_file(new_program, "new");
    ::chmod(new_program.c_str(), 0755);
    const fs::path backup = old_install_path(target.path);
    const std::string before = c.installed ? "old" : "";  // what the path runs before the swap

    WatchedCalls watch(folder, target, c.fail_at, c.unsupported);
    const auto result = install_staged_update(target, fresh, watch.calls());
    EXPECT_EQ(watch.made, c.made) << name;
    if (c.error.empty()) {
      ASSERT_TRUE(result) << name << ": " << result.error().display();
      EXPECT_EQ(runnable_at(target), "new") << name;
      EXPECT_EQ(runnable_at(c.bundle ? InstallTarget::app_bundle(backup)
                                     : InstallTarget::executable(backup)),
                before)
          << name;
      EXPECT_FALSE(fs::exists(fresh)) << name;
      // The way back, when the new program cannot be started.
      EXPECT_EQ(restore_old_install(target, watch.calls()), c.installed) << name;
      EXPECT_FALSE(fs::exists(backup)) << name;
    } else {
      ASSERT_FALSE(result) << name;
      EXPECT_EQ(result.error().display(), c.error) << name;
      EXPECT_FALSE(fs::exists(backup)) << name;
      if (c.still_staged) {
        EXPECT_EQ(read_file(new_program), "new") << name;
      } else {
        EXPECT_FALSE(fs::exists(fresh)) << name;
      }
    }
    EXPECT_EQ(runnable_at(target), c.installed || !c.error.empty() ? before : "new") << name;
    if (c.unsupported == 0) {
      for (const auto& [at_path, at_backup] : watch.seen) {
        EXPECT_TRUE(at_path == before || (at_path == "new" && at_backup == before))
            << name << ": the path ran \"" << at_path << "\", the backup \"" << at_backup << '"';
      }
    }
  }
}

TEST_F(StagedInstallTest, BundleSwapRelaunchAndRestore) {
  const fs::path app = temp.path() / "Tessaron.app";
  write_file(app / "Contents/MacOS/tessaron", "old");
  write_file(temp.path() / "Tessaron.app.old/leftover", "x");
  const auto fresh = prepare_bundle(ts::app_bundle_tar_gz("Tessaron", "tessaron", "new"));
  ASSERT_TRUE(fresh);
  const InstallTarget target = InstallTarget::app_bundle(app);
  ASSERT_TRUE(install_staged_update(target, *fresh));
  EXPECT_EQ(read_file(app / "Contents/MacOS/tessaron"), "new");
  EXPECT_EQ(read_file(temp.path() / "Tessaron.app.old/Contents/MacOS/tessaron"), "old");
  EXPECT_EQ(relaunch_path(target), app / "Contents/MacOS/tessaron");

  EXPECT_TRUE(restore_old_install(target));
  EXPECT_EQ(read_file(app / "Contents/MacOS/tessaron"), "old");
  EXPECT_FALSE(fs::exists(temp.path() / "Tessaron.app.old"));
  EXPECT_FALSE(restore_old_install(target));  // no backup left
}

TEST_F(StagedInstallTest, RelaunchPathOfABundle) {
  const fs::path app = temp.path() / "T.app";
  const InstallTarget target = InstallTarget::app_bundle(app);
  EXPECT_EQ(relaunch_path(target), app);  // no Contents/MacOS
  fs::create_directories(app / "Contents/MacOS/folder");
  EXPECT_EQ(relaunch_path(target), app);  // only folders
  write_file(temp.path() / "outside", "x");
  fs::create_symlink(temp.path() / "outside", app / "Contents/MacOS/link");
  EXPECT_EQ(relaunch_path(target), app);  // never a link
  write_file(app / "Contents/MacOS/t", "x");
  EXPECT_EQ(relaunch_path(target), app / "Contents/MacOS/t");

  // Contents or MacOS linked to a folder elsewhere that holds a program: never listed.
  write_file(temp.path() / "elsewhere/Contents/MacOS/t", "x");
  write_file(temp.path() / "elsewhere/MacOS/t", "x");
  for (const auto& [linked, to] :
       {std::pair{app / "Contents", temp.path() / "elsewhere/Contents"},
        std::pair{app / "Contents/MacOS", temp.path() / "elsewhere/MacOS"}}) {
    fs::remove_all(app);
    fs::create_directories(linked.parent_path());
    fs::create_symlink(to, linked);
    EXPECT_EQ(relaunch_path(target), app) << linked;
  }
  // The bundle's own path may be reached through a link: it is the one the launcher runs from.
  fs::remove_all(app);
  write_file(temp.path() / "real.app/Contents/MacOS/t", "x");
  fs::create_directory_symlink(temp.path() / "real.app", app);
  EXPECT_EQ(relaunch_path(target), app / "Contents/MacOS/t");
  EXPECT_EQ(relaunch_path(InstallTarget::executable("/p/t")), fs::path("/p/t"));
}

TEST_F(StagedInstallTest, RemoveOldInstall) {
  const fs::path program = temp.path() / "tessaron";
  write_file(program.string() + ".old", "backup");
  remove_old_install(InstallTarget::executable(program));
  EXPECT_FALSE(fs::exists(program.string() + ".old"));
  remove_old_install(InstallTarget::executable(program));  // nothing there: nothing happens

  write_file(temp.path() / "T.app.old/Contents/MacOS/t", "backup");
  remove_old_install(InstallTarget::app_bundle(temp.path() / "T.app"));
  EXPECT_FALSE(fs::exists(temp.path() / "T.app.old"));

  // Managed and relative targets are never touched.
  write_file(temp.path() / ".old", "not ours");
  remove_old_install(InstallTarget::managed("installed under /usr/"));
  EXPECT_TRUE(fs::exists(temp.path() / ".old"));
  EXPECT_EQ(old_install_path("/a/launcher.exe"), fs::path("/a/launcher.exe.old"));
}

}  // namespace
}  // namespace tessaron::core
