/*
 * Checks three helpers of the launcher's local state: the game memory ceiling derived from total
 * system memory, a client token kept in a private file and reused across runs, and the folders
 * derived from a ClientConfig and a build id. The token tests each get a fresh temporary folder
 * through the fixture. The memory and path tests are plain value checks, except the object store
 * test, which probes real file systems.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "tessaron/core/state/build_paths.hpp"
#include "tessaron/core/state/client_token.hpp"
#include "tessaron/core/state/memory_limit.hpp"
#include "tessaron/testing/temp_dir.hpp"

namespace tessaron::core {
namespace {

namespace fs = std::filesystem;

// Each expected value is 80 % of the total in MiB, rounded down to a multiple of 512 and raised to
// at least 2048. For example, 16 GiB gives 13107.2, which is 25 steps of 512, so 12800. 2 GiB
// gives 1638.4, which is 3 steps, so 1536, raised to 2048. A total of zero yields no value, while
// a single byte still yields the floor.
TEST(MaxGameMemory, EightyPercentInStepsOf512AtLeast2048) {
  constexpr std::uint64_t GiB = 1ull << 30;
  struct Case {
    std::uint64_t total;
    std::optional<std::uint32_t> expected;
  };
  for (const Case& c :
       {Case{2 * GiB, 2048}, Case{4 * GiB, 3072}, Case{8 * GiB, 6144}, Case{16 * GiB, 12800},
        Case{32 * GiB, 26112}, Case{1, 2048}, Case{0, std::nullopt}}) {
    EXPECT_EQ(max_game_memory_mb(c.total), c.expected) << c.total;
  }
  // The no-argument form is given no total, so it must find one itself; on the test machine it is
  // expected to succeed.
  EXPECT_TRUE(max_game_memory_mb().has_value());
}

class ClientTokenTest : public ::testing::Test {
 protected:
  std::string read(const fs::path& p) { return testing::read_file(p); }
  testing::TempDir temp_;
  // Declared after temp_, and members are built in declaration order, so the folder exists before
  // its path is taken.
  const fs::path dir_ = temp_.path();
};

TEST_F(ClientTokenTest, KeepsAStoredTokenAndIgnoresSurroundingSpace) {
  const std::string stored = "  0123456789abcdef0123456789abcdef \n";
  // The temporary stream is destroyed at the end of the statement, so the file is complete and
  // closed before the loader reads it.
  std::ofstream(dir_ / "client-token") << stored;
  auto token = load_or_create_client_token(dir_ / "client-token");
  ASSERT_TRUE(token);
  EXPECT_EQ(*token, "0123456789abcdef0123456789abcdef");
  // A valid token is trimmed only in memory; the file keeps its padding and newline byte for byte.
  EXPECT_EQ(read(dir_ / "client-token"), stored);  // not rewritten
}

TEST_F(ClientTokenTest, MakesANewPrivateTokenWhenMissingEmptyOrDamaged) {
  // The null entry stands for no file at all. The others are empty, blank, too short, uppercase
  // hex and non-hex text, and each must be replaced by a fresh token.
  for (const char* content : {static_cast<const char*>(nullptr), "", "   \n", "0123456789abcdef",
                              "0123456789ABCDEF0123456789ABCDEF", "not a token at all"}) {
    const fs::path file = dir_ / "client-token";
    fs::remove(file);
    if (content) std::ofstream(file) << content;
    auto token = load_or_create_client_token(file);
    ASSERT_TRUE(token);
    EXPECT_EQ(token->size(), 32u);
    EXPECT_EQ(token->find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(read(file), *token);
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(load_or_create_client_token(file), token);  // read back next time
  }
  // After six replacements the folder still holds only the token file, so no temporary or backup
  // file is left behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

TEST_F(ClientTokenTest, MissingFolderIsAnIoError) {
  // The parent folder is not created on demand; the failure comes back as an error of kind Io
  // instead of a token.
  auto token = load_or_create_client_token(dir_ / "missing" / "client-token");
  ASSERT_FALSE(token);
  EXPECT_EQ(token.error().kind(), CoreError::Kind::Io);
}

TEST(BuildPaths, BuildIdMustBeOnePlainComponent) {
  ClientConfig config;
  config.install_dir = "/games";
  EXPECT_EQ(profile_dir(config, "vanilla-1.20"), fs::path("/games/vanilla-1.20"));
  EXPECT_EQ(profile_state_dir(config, "b"), fs::path("/games/b/.tessaron"));
  // Only the exact components "." and ".." are refused, not names that merely begin with dots.
  EXPECT_EQ(profile_dir(config, "..hidden"), fs::path("/games/..hidden"));
  // Names beginning with ".tessaron" belong to the launcher: the store inside the install
  // folder, a build's state folder.
  const std::string_view bad_ids[] = {"",
                                      ".",
                                      "..",
                                      "../x",
                                      "a/b",
                                      "/abs",
                                      "a\\b",
                                      std::string_view("a\0b", 3),
                                      ".tessaron-cas",
                                      ".tessaron",
                                      ".tessaron-x"};
  for (std::string_view bad : bad_ids) {
    auto dir = profile_dir(config, bad);
    ASSERT_FALSE(dir) << bad;
    EXPECT_EQ(dir.error().kind(), CoreError::Kind::Config);
    EXPECT_FALSE(game_dir(config, bad));
  }
}

TEST(BuildPaths, GameDirIsSharedWhenSet) {
  ClientConfig config;
  config.install_dir = "/games";
  EXPECT_EQ(game_dir(config, "a"), fs::path("/games/a"));
  config.game_dir = "/shared-game";
  EXPECT_EQ(game_dir(config, "a"), fs::path("/shared-game"));
  EXPECT_EQ(game_dir(config, "b"), fs::path("/shared-game"));
}

TEST(BuildPaths, ObjectStoreFollowsTheFileSystemOfTheInstallFolder) {
  // When the install folder shares a file system with the data folder, the store is data/objects;
  // otherwise it sits inside the install folder as .tessaron-cas.
  const fs::path data = fs::temp_directory_path() / "tessaron-data";
  // A folder that does not exist yet is judged by its nearest existing ancestor.
  EXPECT_EQ(object_store_dir(fs::temp_directory_path() / "not" / "yet", data), data / "objects");
  // /proc is another file system than the temporary folder on every Linux system.
  EXPECT_EQ(object_store_dir("/proc/tessaron-games", data),
            fs::path("/proc/tessaron-games/.tessaron-cas"));
}

}  // namespace
}  // namespace tessaron::core
