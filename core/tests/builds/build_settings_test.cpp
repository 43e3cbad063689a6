/*
 * Checks the game memory cap derived from the computer's RAM, the text refusing a value above that
 * cap, and the per-build memory settings with their JSON form. The cap comes from
 * max_game_memory_mb, passes through allowed_memory_mb, and is then given to memory_refusal and
 * memory_settings.
 */
#include "tessaron/core/builds/build_settings.hpp"

#include <gtest/gtest.h>

#include "tessaron/core/state/memory_limit.hpp"
#include "tessaron/testing/temp_dir.hpp"

namespace tessaron::core {
namespace {

TEST(BuildMemory, LimitFromTheComputerAndTheRefusalNamingWholeGibibytes) {
  // 16384 MiB of RAM gives a cap of 12800 MB, which is 80% of 16384. The refusal rounds that down
  // to 12 whole GiB.
  const std::optional<std::uint32_t> sixteen_gib = max_game_memory_mb(16384ull * 1048576);
  ASSERT_EQ(sixteen_gib, 12800u);
  const std::uint32_t limit = allowed_memory_mb(sixteen_gib);
  EXPECT_EQ(memory_refusal(13000, limit),
            "Игре можно отдать не больше 12 ГБ — это 80% оперативной памяти этого компьютера");
  // The cap itself and small values pass, and an unset request is never refused.
  EXPECT_EQ(memory_refusal(12800, limit), std::nullopt);
  EXPECT_EQ(memory_refusal(256, limit), std::nullopt);
  EXPECT_EQ(memory_refusal(std::nullopt, limit), std::nullopt);

  const std::uint32_t unknown = allowed_memory_mb(std::nullopt);
  // With RAM unknown the cap falls back to 16384 MB, and the refusal then names 16 whole GiB.
  EXPECT_EQ(unknown, 16384u);
  EXPECT_EQ(memory_refusal(16384, unknown), std::nullopt);
  EXPECT_EQ(memory_refusal(16385, unknown),
            "Игре можно отдать не больше 16 ГБ — это 80% оперативной памяти этого компьютера");
}

TEST(BuildMemory, SettingsShowTheBuildsValueOrNullWithTheDefaultAndTheLimit) {
  testing::TempDir temp;
  ClientConfig config;
  config.default_memory_mb = 3072;
  config.build_settings["dusk"].max_memory_mb = 6144;
  SettingsSnapshot settings(temp.path() / "config.json", config);
  // The build's own value is shown alongside the config default and the cap.
  EXPECT_EQ(serialize_memory_settings(memory_settings(settings, "dusk", 12800)).dump(),
            R"({"maxMemoryMb":6144,"defaultMemoryMb":3072,"allowedMemoryMb":12800})");
  // A build without its own entry shows null. Its cap of 16384 comes from the unknown RAM size.
  EXPECT_EQ(serialize_memory_settings(memory_settings(settings, "other", std::nullopt)).dump(),
            R"({"maxMemoryMb":null,"defaultMemoryMb":3072,"allowedMemoryMb":16384})");
}

}  // namespace
}  // namespace tessaron::core
