// The build list's conversion of the service's summaries and the install check of build folders.
#include "tessaron/core/builds/build_list.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "tessaron/testing/temp_dir.hpp"

namespace tessaron::core {
namespace {

namespace fs = std::filesystem;
using P = Platform;

// The conversion copies name, loader and Minecraft version without trimming. It ignores version.
// It drops platform values outside the known enum (P(0) and P(9) here) and keeps the rest in input
// order under hyphenated names. The build counts as available because the given platform, LINUX,
// is in its list.
TEST(BuildList, SummaryTakesTextsUntrimmedBlanksAsNullAndKnownPlatformsOnly) {
  proto::ProfileSummary summary;
  summary.name = "dusk";
  summary.version = "ignored";
  summary.total_size = 123456789012;
  summary.loader = "fabric";
  summary.has_features = true;
  summary.platforms = {P(0), P(9), P::PLATFORM_WINDOWS_X64, P::PLATFORM_LINUX};
  summary.locked = true;
  summary.lock_reason = "soon";
  // Non-blank text keeps its leading space.
  summary.minecraft_version = " 1.20.1";
  const BuildSummary full = build_summary_from_profile(summary, true, P::PLATFORM_LINUX);
  EXPECT_EQ(full, (BuildSummary{.name = "dusk",
                                .minecraft = " 1.20.1",
                                .loader = "fabric",
                                .size_bytes = 123456789012,
                                .installed = true,
                                .has_features = true,
                                .available = true,
                                .platforms = {"windows-x64", "linux"},
                                .locked = true,
                                .lock_reason = "soon"}));

  proto::ProfileSummary blanks;
  blanks.name = " x ";
  blanks.loader = "\t\n";
  blanks.platforms = {P::PLATFORM_MAC_OS};
  blanks.locked = true;
  // Text that is only white space, U+3000 included, becomes nullopt, just like the all-blank
  // loader.
  blanks.minecraft_version = "   \u3000";
  const BuildSummary blank = build_summary_from_profile(blanks, false, P::PLATFORM_LINUX);
  EXPECT_EQ(blank.name, " x ");
  EXPECT_EQ(blank.minecraft, std::nullopt);
  EXPECT_EQ(blank.loader, std::nullopt);
  // The lock flag does not force a reason: an unset reason stays null.
  EXPECT_EQ(blank.lock_reason, std::nullopt) << "an empty reason is null even when locked";
  // The only listed platform is MAC_OS, not the LINUX passed in, so the build is unavailable.
  EXPECT_FALSE(blank.available);
  EXPECT_EQ(blank.platforms, std::vector<std::string>{"mac-os"});

  // An empty platform list means available everywhere. A non-empty list without the current
  // platform means unavailable.
  proto::ProfileSummary any;
  EXPECT_TRUE(build_summary_from_profile(any, false, P::PLATFORM_LINUX).available);
  any.platforms = {P::PLATFORM_WINDOWS_X64};
  EXPECT_FALSE(build_summary_from_profile(any, false, P::PLATFORM_LINUX).available);
}

TEST(BuildList, SerialisesEveryBuildWithItsKeysInOrder) {
  const std::vector<BuildSummary> builds = {{.name = "a",
                                             .minecraft = "1.20.1",
                                             .size_bytes = 7,
                                             .installed = true,
                                             .platforms = {"linux"},
                                             .lock_reason = "r"},
                                            {.name = "b", .available = true}};
  // Keys come out in a fixed order. The installed flag is written as "installed" or "missing",
  // nullopt values as null, and the second build shows the defaults of every unset member.
  EXPECT_EQ(
      serialize_build_summaries(builds).dump(),
      R"([{"name":"a","minecraft":"1.20.1","loader":null,"sizeBytes":7,"install":"installed",)"
      R"("hasFeatures":false,"available":false,"platforms":["linux"],"locked":false,)"
      R"("lockReason":"r"},{"name":"b","minecraft":null,"loader":null,"sizeBytes":0,)"
      R"("install":"missing","hasFeatures":false,"available":true,"platforms":[],)"
      R"("locked":false,"lockReason":null}])");
  EXPECT_EQ(serialize_build_summaries({}).dump(), "[]");
}

// A folder counts as installed only when tessaron.profile.json exists, following symlinks, and
// nothing exists at .tessaron/unfinished. A directory at that path blocks installation just as a
// file does. A dangling link, a folder with other files only, a missing folder and a nullopt entry
// are all false. The result has one flag per input, in input order.
TEST(BuildList, InstalledNeedsTheLaunchProfileAndNoUnfinishedMarker) {
  testing::TempDir temp;
  const fs::path root = temp.path();
  testing::write_file(root / "done/tessaron.profile.json", "{}");
  testing::write_file(root / "interrupted/tessaron.profile.json", "{}");
  testing::write_file(root / "interrupted/.tessaron/unfinished", "");
  testing::write_file(root / "marker-folder/tessaron.profile.json", "{}");
  fs::create_directories(root / "marker-folder/.tessaron/unfinished");
  testing::write_file(root / "other-files/mods/a.jar", "x");
  fs::create_directories(root / "linked");
  testing::write_file(root / "profile.json", "{}");
  fs::create_symlink(root / "profile.json", root / "linked/tessaron.profile.json");
  fs::create_directories(root / "dangling");
  fs::create_symlink(root / "nowhere", root / "dangling/tessaron.profile.json");

  const std::vector<std::optional<fs::path>> folders = {
      root / "done",   root / "interrupted", root / "marker-folder", root / "other-files",
      root / "linked", root / "dangling",    root / "absent",        std::nullopt};
  EXPECT_EQ(detect_installed_builds(folders),
            (std::vector<bool>{true, false, false, false, true, false, false, false}));
  EXPECT_TRUE(detect_installed_builds({}).empty());
}

}  // namespace
}  // namespace tessaron::core
