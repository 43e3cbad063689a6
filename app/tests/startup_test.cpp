/*
 * Tests how the launcher's storage name is cleaned and chosen, and how its data folder under the
 * roaming folder is located. Each storage name source is reduced to a safe name, and the first
 * non-empty one wins: the environment value, then the embedded block's storageName, then
 * "tessaron". When a name other than "tessaron" is chosen, locate_launcher_folder moves an
 * existing "tessaron" folder under that name once. It returns the folder together with an optional
 * log record of the move or of its failure.
 */
#include "startup.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "tessaron/core/base/log.hpp"
#include "tessaron/testing/temp_dir.hpp"

namespace tessaron::app {
namespace {

namespace fs = std::filesystem;

TEST(StorageName, CleansTheEnvironmentValue) {
  struct Case {
    std::string raw;
    std::string expected;
  };
  // Cases cover trimming (ASCII and Unicode spaces), dropping forbidden and control characters,
  // the 48-character cap, and stripping trailing dots and spaces while leading dots and inner
  // spaces stay. Input that cleans to nothing, including bytes that are not UTF-8, gives "".
  const Case cases[] = {
      {"  My:Launcher?  ", "MyLauncher"},
      {std::string(60, 'a'), std::string(48, 'a')},
      {"abc" + std::string(50, '/'), "abc"},
      {"Name. .", "Name"},
      {"Name. . ", "Name"},
      {"..hidden", "..hidden"},
      {"inner  space", "inner  space"},
      {"tab\there", "tabhere"},
      {"\u00a0\u3000wide\u2003", "wide"},
      {"ctl\u0085x\u009fy", "ctlxy"},
      {"Сумрак", "Сумрак"},
      {"...", ""},
      {"???", ""},
      {"\xff\xfe", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(sanitize_storage_name(c.raw), c.expected) << c.raw;
}

// The cap applies after dropping: "**" goes, then 47 'я' plus "x" make 48 kept characters and "yz"
// is cut, although the 'я' alone take 94 bytes.
TEST(StorageName, LimitCountsKeptCharactersNotBytes) {
  std::string expected;
  for (int i = 0; i < 47; ++i) expected += "я";
  expected += "x";
  EXPECT_EQ(sanitize_file_name(U"**" + std::u32string(47, U'я') + U"xyz", 48), expected);
}

TEST(StorageName, FallsBackFromEnvironmentToBlockToDefault) {
  const std::string block = R"({"endpoints":[],"storageName":"  Dusk/Hollow "})";
  EXPECT_EQ(storage_name_from(std::string("  My:Launcher?  "), block), "MyLauncher");
  EXPECT_EQ(storage_name_from(std::string("..."), block), "DuskHollow");
  EXPECT_EQ(storage_name_from(std::string("???"), block), "DuskHollow");
  EXPECT_EQ(storage_name_from(std::string("   "), block), "DuskHollow");
  EXPECT_EQ(storage_name_from(std::nullopt, block), "DuskHollow");
  EXPECT_EQ(storage_name_from(std::nullopt, R"({"endpoints":[]})"), "tessaron");
  EXPECT_EQ(storage_name_from(std::nullopt, R"({"endpoints":[],"storageName":"..."})"), "tessaron");
  EXPECT_EQ(storage_name_from(std::nullopt, "not json"), "tessaron");
}

class LauncherFolderTest : public ::testing::Test {
 protected:
  testing::TempDir temp_;
  // Relies on temp_ being declared first, so the temporary folder exists before roaming_ reads its
  // path.
  const fs::path roaming_ = temp_.path();
};

TEST_F(LauncherFolderTest, MovesTheOldFolderOnceAndRecordsTheMove) {
  fs::create_directories(roaming_ / "tessaron" / "logs");
  std::ofstream(roaming_ / "tessaron" / "config.json") << "{}";

  // The old "tessaron" folder and its contents are renamed to "Dusk", and the outcome records both
  // paths at Info level.
  auto located = locate_launcher_folder(roaming_, "Dusk");
  ASSERT_TRUE(located.folder);
  EXPECT_EQ(*located.folder, roaming_ / "Dusk");
  EXPECT_TRUE(fs::exists(roaming_ / "Dusk" / "config.json"));
  EXPECT_FALSE(fs::exists(roaming_ / "tessaron"));
  ASSERT_TRUE(located.move_outcome);
  EXPECT_EQ(located.move_outcome->level, core::log::Level::Info);
  EXPECT_EQ(located.move_outcome->target, "tessaron_lib");
  EXPECT_EQ(located.move_outcome->message, "папка лаунчера переехала под имя проекта");
  EXPECT_EQ(located.move_outcome->fields,
            (std::vector<core::log::Field>{core::log::path("from", roaming_ / "tessaron"),
                                           core::log::path("to", roaming_ / "Dusk")}));

  // A second start finds the target and moves nothing.
  EXPECT_FALSE(locate_launcher_folder(roaming_, "Dusk").move_outcome);
}

TEST_F(LauncherFolderTest, LeavesEverythingWhereItIsWhenNoMoveApplies) {
  fs::create_directories(roaming_ / "tessaron");
  fs::create_directories(roaming_ / "Both");
  std::ofstream(roaming_ / "File") << "";

  struct Case {
    std::string name;
    fs::path expected;
  };
  // The default name never moves; an existing target (folder or file) wins.
  for (const Case& c : {Case{"tessaron", roaming_ / "tessaron"}, Case{"Both", roaming_ / "Both"},
                        Case{"File", roaming_ / "File"}}) {
    // Nothing moves here: the name is the default itself, or a folder or file with that name
    // already exists.
    auto located = locate_launcher_folder(roaming_, c.name);
    ASSERT_TRUE(located.folder);
    EXPECT_EQ(*located.folder, c.expected);
    EXPECT_FALSE(located.move_outcome);
  }
  EXPECT_TRUE(fs::is_directory(roaming_ / "tessaron"));
  // Without a roaming folder there is no launcher folder at all.
  EXPECT_FALSE(locate_launcher_folder(std::nullopt, "Dusk").folder);
}

TEST_F(LauncherFolderTest, OldEntryThatIsAFileIsNotMoved) {
  std::ofstream(roaming_ / "tessaron") << "not a folder";
  auto located = locate_launcher_folder(roaming_, "Dusk");
  // The target path is still returned, but a regular file named "tessaron" is never treated as the
  // old folder.
  EXPECT_EQ(located.folder, roaming_ / "Dusk");
  EXPECT_FALSE(located.move_outcome);
  EXPECT_TRUE(fs::is_regular_file(roaming_ / "tessaron"));
}

TEST_F(LauncherFolderTest, FailedMoveWarnsAndKeepsTheOldFolder) {
  fs::create_directories(roaming_ / "tessaron");
  // Permissions do not stop root, so the rename is made to fail by a target whose parent is
  // missing (ENOENT).
  auto located = locate_launcher_folder(roaming_, "missing-parent/Dusk");
  // A failed rename is reported at Warn level with a single "error" field, and the old folder
  // stays where it was.
  ASSERT_TRUE(located.move_outcome);
  EXPECT_EQ(located.move_outcome->level, core::log::Level::Warn);
  EXPECT_EQ(located.move_outcome->message,
            "не вышло перенести старую папку лаунчера — начинаю с чистой");
  ASSERT_EQ(located.move_outcome->fields.size(), 1u);
  EXPECT_EQ(located.move_outcome->fields[0].name, "error");
  EXPECT_TRUE(fs::is_directory(roaming_ / "tessaron"));
}

}  // namespace
}  // namespace tessaron::app
