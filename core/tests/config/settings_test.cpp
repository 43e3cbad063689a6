/*
 * Tests SettingsSnapshot, which holds the client configuration in memory and writes it to
 * config.json in each setter. As these tests show, a failed save leaves both the file and the
 * current snapshot unchanged, and a snapshot handed out earlier keeps its old values after later
 * changes. Memory per build is clamped to 512 through 65536 MB, and the JVM arguments start with
 * an -Xmx taken from the build's memory or else the default memory.
 */
#include "tessaron/core/config/settings.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <thread>

#include "tessaron/testing/temp_dir.hpp"

namespace tessaron::core {
namespace {

namespace fs = std::filesystem;

class SettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = temp_.path();
    ClientConfig initial;
    initial.endpoints = {{"main", "https://a.example"}};
    initial.install_dir = dir_ / "games";
    // The -Xms1G and the bare -Xmx are dropped from the JVM arguments while the lower-case -xmx2G
    // is kept, so the matching is case-sensitive.
    initial.jvm_tuning = {"-Xms1G", "-XX:+UseG1GC", "-xmx2G", "-Xmx"};
    settings_.emplace(file(), initial);
  }

  fs::path file() const { return dir_ / "config.json"; }
  ClientConfig on_disk() const {
    auto loaded = load_client_config(file());
    EXPECT_TRUE(loaded) << (loaded ? "" : loaded.error().display());
    return loaded.value_or(ClientConfig{});
  }

  testing::TempDir temp_;
  fs::path dir_;
  std::optional<SettingsSnapshot> settings_;
};

TEST_F(SettingsTest, BuildMemoryIsLimitedAndKeepsTheSelection) {
  FeatureSelection selection{{{"shaders", {"bsl"}}}};
  ASSERT_TRUE(settings_->save_feature_selection("b1", selection));
  EXPECT_FALSE(settings_->build_settings_of("b1").max_memory_mb);

  struct Case {
    std::optional<std::uint32_t> given, stored;
  };
  // Values below 512 rise to 512, values above 65536 fall to 65536, and nullopt clears the limit.
  // Each change reaches the disk and keeps the saved feature selection.
  for (const Case& c : {Case{100, 512}, Case{512, 512}, Case{4096, 4096}, Case{65536, 65536},
                        Case{70000, 65536}, Case{std::nullopt, std::nullopt}}) {
    ASSERT_TRUE(settings_->save_build_memory("b1", c.given));
    EXPECT_EQ(settings_->build_settings_of("b1").max_memory_mb, c.stored);
    EXPECT_EQ(on_disk().build_settings.at("b1").max_memory_mb, c.stored);
    EXPECT_EQ(settings_->build_settings_of("b1").feature_selection, selection);
  }
  // A build without an entry gets one with an empty selection.
  ASSERT_TRUE(settings_->save_build_memory("b2", 2048));
  EXPECT_EQ(settings_->build_settings_of("b2"), (BuildSettings{2048, {}}));
  // A build with no entry reads as default settings.
  EXPECT_EQ(settings_->build_settings_of("unknown"), BuildSettings{});
}

TEST_F(SettingsTest, JvmMemoryArgumentsUseBuildThenDefaultMemory) {
  // With no build memory set, the default 4096 MB is used.
  EXPECT_EQ(settings_->jvm_memory_args("b1"),
            (std::vector<std::string>{"-Xmx4096m", "-XX:+UseG1GC", "-xmx2G"}));
  ASSERT_TRUE(settings_->save_build_memory("b1", 6144));
  EXPECT_EQ(settings_->jvm_memory_args("b1").front(), "-Xmx6144m");
}

TEST_F(SettingsTest, SelectedAccountReplacesOnlyWhatIsGiven) {
  SelectedAccount account{"main", "uuid-1", "Steve"};
  // A nullopt argument leaves its part as it is, so the second call keeps the account and the
  // third changes nothing at all.
  ASSERT_TRUE(settings_->save_selected_account(account, std::nullopt));
  ASSERT_TRUE(settings_->save_selected_account(std::nullopt, "p1"));
  auto before = settings_->config_snapshot();
  ASSERT_TRUE(settings_->save_selected_account(std::nullopt, std::nullopt));
  EXPECT_EQ(*settings_->config_snapshot(), *before);
  EXPECT_EQ(settings_->config_snapshot()->selected_account, account);
  EXPECT_EQ(on_disk().selected_profile, "p1");
}

TEST_F(SettingsTest, FailedSaveChangesNeitherFileNorSnapshot) {
  ASSERT_TRUE(settings_->save_game_console(true));
  const std::string before = testing::read_file(file());
  // A folder in the temporary file's place makes the save fail for root as well.
  fs::create_directories(dir_ / ("config.json." + std::to_string(::getpid()) + ".tmp") / "x");

  auto result = settings_->save_game_console(false);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), CoreError::Kind::Config);
  // The snapshot still shows the value from the first, successful save.
  EXPECT_TRUE(settings_->game_console_enabled());
  EXPECT_EQ(testing::read_file(file()), before);
}

TEST_F(SettingsTest, HeldSnapshotOutlivesASwapAndEndpointsMayBeEmpty) {
  // held keeps the old endpoint after later saves replace the current snapshot.
  auto held = settings_->config_snapshot();
  ASSERT_TRUE(settings_->save_endpoints({}));
  EXPECT_EQ(held->endpoints.size(), 1u);
  EXPECT_TRUE(settings_->config_snapshot()->endpoints.empty());
  EXPECT_TRUE(on_disk().endpoints.empty());
}

TEST_F(SettingsTest, ConcurrentSettersLoseNoChange) {
  std::vector<std::thread> threads;
  // Each of eight threads adds a different build. Finding all 8 entries both in memory and on disk
  // shows that no setter overwrote another's change.
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([this, i] {
      ASSERT_TRUE(settings_->save_build_memory("b" + std::to_string(i), 1024));
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(settings_->config_snapshot()->build_settings.size(), 8u);
  EXPECT_EQ(on_disk().build_settings.size(), 8u);
}

}  // namespace
}  // namespace tessaron::core
