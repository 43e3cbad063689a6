/*
 * Checks that paths are resolved only beneath an opened root folder: links, "..", ".", doubled or
 * trailing separators, and empty or absolute paths are refused with fixed error numbers. The same
 * checks cover making missing folders one component at a time, exclusive file creation and
 * copy_contents. Fixture tests run twice, once for each value of the parameter given to
 * force_component_walk, so both resolution routes must give the same answers.
 */
#include "tessaron/platform/beneath.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>

#include "tessaron/testing/temp_dir.hpp"

namespace tessaron::platform {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// Runs each resolution test once through openat2 and once through the component walk.
class BeneathTest : public ::testing::TestWithParam<bool> {
 protected:
  // force_component_walk is called without an object, so its setting outlasts the fixture; putting
  // it back to false keeps later tests on the openat2 route.
  void SetUp() override { force_component_walk(GetParam()); }
  void TearDown() override { force_component_walk(false); }

  // Callers must create root beneath dir_ first; EXPECT is used because gtest's ASSERT macros work
  // only in functions returning void.
  Folder root() {
    auto f = Folder::open(dir_.path() / "root");
    EXPECT_TRUE(f.has_value());
    return std::move(*f);
  }

  TempDir dir_;
};

INSTANTIATE_TEST_SUITE_P(Resolution, BeneathTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "walk" : "openat2"; });

TEST_P(BeneathTest, ResolvesFoldersBeneathWithoutFollowingLinks) {
  write_file(dir_.path() / "root/a/b/file", "x");
  write_file(dir_.path() / "outside/secret", "s");
  fs::create_directory_symlink(dir_.path() / "outside", dir_.path() / "root/a/out");
  fs::create_directory_symlink("b", dir_.path() / "root/a/rel");
  Folder r = root();

  auto b = r.open_folder("a/b");
  ASSERT_TRUE(b.has_value());
  EXPECT_TRUE(b->stat("file").has_value());

  // An absolute link (out), a relative link pointing inside the root (rel) and a link in the
  // middle of a path all give ELOOP, and a file used as a folder gives ENOTDIR. Malformed paths
  // give EINVAL even where, as with ../root, they would name an existing folder; only a plain
  // missing name gives ENOENT.
  struct Case {
    const char* relative;
    int error;
  } cases[] = {
      {"a/out", ELOOP},    {"a/rel", ELOOP},  {"a/out/x", ELOOP},    {"a/b/file", ENOTDIR},
      {"../root", EINVAL}, {"a/./b", EINVAL}, {"a//b", EINVAL},      {"/etc", EINVAL},
      {"", EINVAL},        {"a/b/", EINVAL},  {"a/missing", ENOENT},
  };
  for (const auto& c : cases) {
    auto f = r.open_folder(c.relative);
    ASSERT_FALSE(f.has_value()) << c.relative;
    EXPECT_EQ(f.error().value(), c.error) << c.relative;
  }

  // One step at a time, as a walk of the store does.
  auto a = r.open_child("a");
  ASSERT_TRUE(a.has_value());
  // open_child refuses a link just as open_folder does, yet list still names links; the names are
  // sorted because directory order is not fixed.
  EXPECT_EQ(a->open_child("out").error().value(), ELOOP);
  auto names = a->list();
  ASSERT_TRUE(names.has_value());
  std::sort(names->begin(), names->end());
  EXPECT_EQ(*names, (std::vector<std::string>{"b", "out", "rel"}));

  // A link in the middle of the path still gives ELOOP; for a single name the parent is the root
  // itself, which the test checks by inode.
  auto parent = open_parent(r, "a/out/secret");
  ASSERT_FALSE(parent.has_value());
  EXPECT_EQ(parent.error().value(), ELOOP);
  auto top = open_parent(r, "name");
  ASSERT_TRUE(top.has_value());
  EXPECT_EQ(top->name, "name");
  EXPECT_EQ(top->folder.stat_self()->st_ino, r.stat_self()->st_ino);
}

TEST_P(BeneathTest, MakeFoldersCreatesMissingAndNamesTheFaultyComponent) {
  fs::create_directories(dir_.path() / "root/a");
  fs::create_directories(dir_.path() / "outside");
  write_file(dir_.path() / "root/a/plain", "x");
  fs::create_directory_symlink(dir_.path() / "outside", dir_.path() / "root/a/link");
  Folder r = root();

  // The folder returned is the deepest one made, matched by inode; the fault's component index
  // counts from zero, so in {"a", "link", "x"} the link is 1.
  auto made = make_folders(r, {"a", "new", "deeper"}, 0755);
  ASSERT_TRUE(made.has_value());
  EXPECT_TRUE(fs::is_directory(dir_.path() / "root/a/new/deeper"));
  struct stat deeper {};
  ASSERT_EQ(::stat((dir_.path() / "root/a/new/deeper").c_str(), &deeper), 0);
  EXPECT_EQ(made->stat_self()->st_ino, deeper.st_ino);

  auto through_link = make_folders(r, {"a", "link", "x"}, 0755);
  ASSERT_FALSE(through_link.has_value());
  EXPECT_EQ(through_link.error().kind, WalkFault::Kind::Link);
  EXPECT_EQ(through_link.error().component, 1u);
  // Nothing may be created through the link inside outside.
  EXPECT_FALSE(fs::exists(dir_.path() / "outside/x"));

  auto through_file = make_folders(r, {"a", "plain", "x"}, 0755);
  ASSERT_FALSE(through_file.has_value());
  EXPECT_EQ(through_file.error().kind, WalkFault::Kind::NotAFolder);
  EXPECT_EQ(through_file.error().component, 1u);
}

TEST(Beneath, FilesAreCreatedExclusivelyAndLinksAtTheirNamesAreNotFollowed) {
  TempDir dir;
  write_file(dir.path() / "victim", "keep");
  fs::create_directories(dir.path() / "root");
  fs::create_symlink(dir.path() / "victim", dir.path() / "root/planted");
  auto r = Folder::open(dir.path() / "root");
  ASSERT_TRUE(r.has_value());

  // A link planted at the name must make creation fail with EEXIST instead of writing to victim;
  // open_file and set_mode must refuse it as well.
  auto created = r->create_file("planted", 0644);
  ASSERT_FALSE(created.has_value());
  EXPECT_EQ(created.error().value(), EEXIST);
  EXPECT_EQ(r->open_file("planted").error().value(), ELOOP);
  auto chmod = r->set_mode("planted", 0600);
  EXPECT_FALSE(chmod.has_value());
  EXPECT_EQ(fs::status(dir.path() / "victim").permissions() & fs::perms::owner_write,
            fs::perms::owner_write);

  // Removing the link removes the link, never what it points at.
  ASSERT_TRUE(r->remove_file("planted").has_value());
  EXPECT_EQ(read_file(dir.path() / "victim"), "keep");
}

TEST(Beneath, CopyContentsCopiesFromTheCurrentOffset) {
  TempDir dir;
  std::string data(300'000, '\0');
  // The bytes vary with position, so a copy starting at the wrong offset cannot match; with the
  // source at 1000, 300000 - 1000 = 299000 bytes are expected.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 + i / 251);
  write_file(dir.path() / "from", data);
  UniqueFd from(::open((dir.path() / "from").c_str(), O_RDONLY | O_CLOEXEC));
  UniqueFd to(::open((dir.path() / "to").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
  ASSERT_TRUE(from.valid() && to.valid());
  ASSERT_EQ(::lseek(from.get(), 1000, SEEK_SET), 1000);

  auto copied = copy_contents(from.get(), to.get());
  ASSERT_TRUE(copied.has_value()) << copied.error().message();
  EXPECT_EQ(*copied, data.size() - 1000);
  // Closes the destination before it is read back by path.
  to.reset();
  EXPECT_EQ(read_file(dir.path() / "to"), data.substr(1000));
}

TEST(Beneath, CopyContentsFallsBackToReadAndWriteWhereTheKernelCannotCopy) {
  // copy_file_range refuses a pipe as its source, so the copy must go on in user space.
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  UniqueFd read_end(fds[0]);
  {
    // The write end closes when this scope ends, so the pipe reports end of input after the 14
    // bytes and copy_contents does not block.
    UniqueFd write_end(fds[1]);
    ASSERT_EQ(::write(write_end.get(), "through a pipe", 14), 14);
  }
  TempDir dir;
  UniqueFd to(::open((dir.path() / "to").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
  auto copied = copy_contents(read_end.get(), to.get());
  ASSERT_TRUE(copied.has_value()) << copied.error().message();
  EXPECT_EQ(*copied, 14u);
  EXPECT_EQ(read_file(dir.path() / "to"), "through a pipe");
}

}  // namespace
}  // namespace tessaron::platform
