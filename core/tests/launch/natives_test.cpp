// The natives folder rebuilt from the profile's jars: a stale file gone, the later jar winning,
// folders and META-INF skipped, the structure dropped, and the faults of each step.
#include "tessaron/core/launch/natives.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <map>

#include "tessaron/testing/temp_dir.hpp"

namespace tessaron::core {
namespace {

namespace fs = std::filesystem;
using Files = std::map<std::string, std::string>;

// A zip archive of these entries, in this order (a name ending in "/" is a folder).
void write_zip(const fs::path& path,
               const std::vector<std::pair<std::string, std::string>>& entries) {
  // Parent folders are created first, because the jars sit in subfolders of the build.
  fs::create_directories(path.parent_path());
  archive* zip = archive_write_new();
  archive_write_set_format_zip(zip);
  // ASSERT in a void function only returns from it. The caller goes on, and its later checks then
  // fail.
  ASSERT_EQ(archive_write_open_filename(zip, path.c_str()), ARCHIVE_OK);
  for (const auto& [name, content] : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, name.c_str());
    // The same name may be written twice, which the natives test uses for x.dll.
    const bool folder = name.ends_with('/');
    archive_entry_set_filetype(entry, folder ? AE_IFDIR : AE_IFREG);
    archive_entry_set_perm(entry, 0644);
    // Folder entries get size 0 and no data.
    archive_entry_set_size(entry, folder ? 0 : static_cast<la_int64_t>(content.size()));
    ASSERT_EQ(archive_write_header(zip, entry), ARCHIVE_OK);
    if (!folder) archive_write_data(zip, content.data(), content.size());
    archive_entry_free(entry);
  }
  archive_write_close(zip);
  archive_write_free(zip);
}

Files folder_files(const fs::path& dir) {
  Files files;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    // Folders are recorded as "<dir>", so an expected map without such entries shows that no
    // subfolders were made.
    files[fs::relative(entry.path(), dir).string()] =
        entry.is_regular_file() ? testing::read_file(entry.path()) : "<dir>";
  }
  return files;
}

class Natives : public ::testing::Test {
 protected:
  fs::path build() const { return temp.path() / "dusk"; }
  fs::path natives() const { return build() / ".tessaron/natives/linux"; }
  // Only platformKey and the natives list matter to extraction, so every other field keeps its
  // default.
  LaunchProfile profile(std::vector<std::string> jars) const {
    return LaunchProfile{.platform_key = "linux", .natives = std::move(jars)};
  }
  testing::TempDir temp;
};

TEST_F(Natives, TheFolderHoldsOnlyWhatThisLaunchUnpackedFlatAndLaterFilesWin) {
  write_zip(build() / "libraries/a.jar", {{"META-INF/MANIFEST.MF", "m"},
                                          {"natives/", ""},
                                          {"org/lwjgl/linux/x64/liblwjgl.so", "a-lwjgl"},
                                          {"a/b/c.dll", "c"},
                                          {"x.dll", "first"},
                                          {"x.dll", "second"},
                                          {"lib/META-INF/y.dll", "y"},
                                          {"meta-inf/z", "z"},
                                          {"META-INF\\w", "w"},
                                          {"up/..", "never"},
                                          {"dir\\", ""}});
  write_zip(build() / "libraries/b.jar", {{"x.dll", "later jar"}});
  // These stale files and the subfolder must be gone after the rebuild.
  testing::write_file(natives() / "stale.so", "old");
  testing::write_file(natives() / "old/deep.so", "old");
  ASSERT_TRUE(extract_natives(profile({"libraries/a.jar", "libraries/b.jar"}), build(), natives()));
  // The manifest, folder entries, ".." and names ending in a backslash are skipped. Nested files
  // land flat under their base names. For x.dll, the later entry and then the later jar win. Only
  // a leading, case-exact META-INF is skipped, so y.dll and z stay.
  EXPECT_EQ(folder_files(natives()), (Files{{"liblwjgl.so", "a-lwjgl"},
                                            {"c.dll", "c"},
                                            {"x.dll", "later jar"},
                                            {"y.dll", "y"},
                                            {"z", "z"}}))
      << "the zip reader reads a \\ in a name as /, so META-INF\\w is skipped as well";

  // Running again with no jars still clears what the first run left.
  ASSERT_TRUE(extract_natives(profile({}), build(), natives()));
  EXPECT_TRUE(fs::is_directory(natives()));
  EXPECT_TRUE(folder_files(natives()).empty()) << "an empty list leaves an empty folder";
}

TEST_F(Natives, ALinkInTheFoldersPlaceGoesAloneAndNothingOutsideIsTouched) {
  testing::write_file(temp.path() / "outside/keep.txt", "keep");
  fs::create_directories(natives().parent_path());
  // A link stands where the natives folder should be, pointing at a folder that must survive.
  fs::create_directory_symlink(temp.path() / "outside", natives());
  ASSERT_TRUE(extract_natives(profile({}), build(), natives()));
  EXPECT_EQ(testing::read_file(temp.path() / "outside/keep.txt"), "keep");
  // The link is replaced by a real folder, and the target keeps its file.
  EXPECT_FALSE(fs::is_symlink(natives()));
}

TEST_F(Natives, AFolderThatCannotBeEmptiedFailsAsClearNatives) {
  // Root can delete inside a read-only folder, so the fault cannot be caused as root.
  if (::geteuid() == 0) {
    GTEST_SKIP() << "root removes files from a read-only folder: run as another user to test "
                    "the clear natives fault";
  }
  testing::write_file(natives() / "held/x.so", "x");
  // Without write permission on held, x.so cannot be removed, so clearing fails.
  fs::permissions(natives() / "held", fs::perms::owner_read | fs::perms::owner_exec);
  auto cleared = extract_natives(profile({}), build(), natives());
  // Permissions are restored before the assertions, so the temporary folder can still be removed
  // even when one of them fails.
  fs::permissions(natives() / "held", fs::perms::owner_all);
  ASSERT_FALSE(cleared);
  EXPECT_TRUE(cleared.error().display().starts_with("launch: clear natives: "))
      << cleared.error().display();
}

TEST_F(Natives, FaultsNameTheirStep) {
  testing::write_file(build() / "not-a-zip.jar", "plain text, no archive at all");
  write_zip(build() / "good.jar", {{"ok.so", "ok"}});
  const struct {
    std::vector<std::string> jars;
    std::string prefix;
  } cases[] = {
      {{"good.jar", "missing.jar"},
       "launch: open native " + (build() / "missing.jar").string() +
           ": No such file or directory (os error 2)"},
      {{"not-a-zip.jar"}, "launch: read native jar: "},
  };
  for (const auto& c : cases) {
    auto done = extract_natives(profile(c.jars), build(), natives());
    ASSERT_FALSE(done) << c.prefix;
    EXPECT_EQ(done.error().kind(), CoreError::Kind::Launch);
    EXPECT_TRUE(done.error().display().starts_with(c.prefix)) << done.error().display();
    if (c.jars.front() == "good.jar") {
      EXPECT_EQ(testing::read_file(natives() / "ok.so"), "ok") << "what was written stays";
    }
  }

  // Something that is not a folder where the parent should be: create natives.
  fs::remove_all(build() / ".tessaron");
  // A plain file at .tessaron/natives keeps the natives folder from being created.
  testing::write_file(build() / ".tessaron/natives", "a file");
  auto created = extract_natives(profile({}), build(), natives());
  ASSERT_FALSE(created);
  EXPECT_TRUE(created.error().display().starts_with("launch: create natives: "))
      << created.error().display();
}

TEST_F(Natives, ALinkedStateFolderIsRefusedAndNothingOutsideIsTouched) {
  const fs::path outside = temp.path() / "outside";
  const struct {
    // A link at either level would lead the clear outside the build, so both are refused before
    // anything is removed.
    const char* linked;  // relative to the build folder; it points to `outside`
    fs::path kept;       // what the clear would remove through the link
  } cases[] = {
      {".tessaron", outside / "natives/linux/keep.so"},
      {".tessaron/natives", outside / "linux/keep.so"},
  };
  for (const auto& c : cases) {
    fs::remove_all(build() / ".tessaron");
    fs::remove_all(outside);
    testing::write_file(c.kept, "keep");
    fs::create_directories((build() / c.linked).parent_path());
    fs::create_directory_symlink(outside, build() / c.linked);
    auto done = extract_natives(profile({}), build(), natives());
    ASSERT_FALSE(done) << c.linked;
    EXPECT_EQ(done.error(), CoreError::launch("natives: the build's state folder is a link"))
        << c.linked;
    EXPECT_EQ(testing::read_file(c.kept), "keep") << c.linked;
    // The link itself is left in place.
    EXPECT_TRUE(fs::is_symlink(build() / c.linked)) << c.linked;
  }
}

TEST_F(Natives, AJarThatIsNoRegularFileIsRefusedWithoutWaiting) {
  const fs::path fifo = build() / "libraries/pipe.jar";
  fs::create_directories(fifo.parent_path());
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  // Opening a FIFO for reading blocks until a writer appears, so extraction runs on its own thread
  // with a ten-second limit.
  auto done = std::async(std::launch::async, [&] {
    return extract_natives(profile({"libraries/pipe.jar"}), build(), natives());
  });
  if (done.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    // Opened for reading without a writer: let it go so the test can end.
    const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    if (writer >= 0) ::close(writer);
    FAIL() << "the launch waited on a FIFO named as a jar";
  }
  const auto refused = done.get();
  ASSERT_FALSE(refused);
  // The refusal comes before any read, naming the path and that it is not a regular file.
  EXPECT_EQ(refused.error(),
            CoreError::launch("open native " + fifo.string() + ": not a regular file"));
}

}  // namespace
}  // namespace tessaron::core
