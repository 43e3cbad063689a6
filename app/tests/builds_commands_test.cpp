// The build setting commands through the dispatcher and the in-memory shell: the memory limit
// and its refusal, the saved feature choice in config.json, and build ids that name no folder.
#include <gtest/gtest.h>

#include "app_fixture.hpp"
#include "tessaron/core/config/client_config.hpp"
#include "tessaron/core/state/core_state.hpp"

namespace tessaron::app {
namespace {

using shell::Json;
using testing_support::AppFixture;

// Runs the build commands against a state whose machine memory probe is fixed at kLimit, and reads
// back what they wrote to config.json.
class BuildsCommandsTest : public AppFixture {
 protected:
  void SetUp() override {
    set_up_state();
    // Fixing the probe at kLimit makes the limits checked below the same on every computer that
    // runs the tests.
    app->state()->machine_memory_mb = [] { return std::optional<std::uint32_t>(kLimit); };
  }

  // Reads config.json from disk rather than asking a command, so each check sees what was actually
  // written; a build with no entry yields default BuildSettings, and a failed load is recorded as
  // a test failure.
  core::BuildSettings saved(const std::string& build) {
    auto config = core::load_client_config(folder() / "config.json");
    EXPECT_TRUE(config) << config.error().display();
    const auto it = config->build_settings.find(build);
    return it == config->build_settings.end() ? core::BuildSettings{} : it->second;
  }

  // A computer that may give a game 6.5 GiB: the refusal names whole gibibytes.
  static constexpr std::uint32_t kLimit = 6656;
};

// 6656 equals kLimit exactly, so it is accepted, while 6657 is one megabyte over and is refused.
TEST_F(BuildsCommandsTest, MemoryAtTheLimitIsStoredAboveItRefusedAndNullClears) {
  ASSERT_TRUE(call("set_build_memory", {{"profile", "dusk"}, {"maxMemoryMb", 6656}}).ok);
  EXPECT_EQ(saved("dusk").max_memory_mb, 6656u);

  const auto refused = call("set_build_memory", {{"profile", "dusk"}, {"maxMemoryMb", 6657}});
  EXPECT_FALSE(refused.ok);
  // 6656 / 1024 = 6.5 GiB, which the message shows as 6.
  EXPECT_EQ(refused.value,
            "Игре можно отдать не больше 6 ГБ — это 80% оперативной памяти этого "
            "компьютера");
  // The refused call must leave the earlier accepted value in place.
  EXPECT_EQ(saved("dusk").max_memory_mb, 6656u);

  ASSERT_TRUE(call("set_build_memory", {{"profile", "dusk"}, {"maxMemoryMb", 256}}).ok);
  // The call still succeeds: a value under the floor is raised to 512 rather than refused.
  EXPECT_EQ(saved("dusk").max_memory_mb, 512u) << "below the floor is stored as 512";
  auto settings = call("build_settings", {{"profile", "dusk"}});
  ASSERT_TRUE(settings.ok) << settings.value.dump();
  // Comparing the dump checks key order and the absence of other keys as well as the values: the
  // saved 512, a default of 4096 and the allowed 6656 from the fixed probe.
  EXPECT_EQ(settings.value.dump(),
            R"({"maxMemoryMb":512,"defaultMemoryMb":4096,"allowedMemoryMb":6656})");

  ASSERT_TRUE(call("set_build_memory", {{"profile", "dusk"}, {"maxMemoryMb", nullptr}}).ok);
  // A JSON null clears the saved value instead of being refused, and build_settings then reports
  // null.
  EXPECT_EQ(saved("dusk").max_memory_mb, std::nullopt);
  settings = call("build_settings", {{"profile", "dusk"}});
  EXPECT_EQ(settings.value["maxMemoryMb"], nullptr);
}

// The selection may be an object holding a selected map, or an array holding the map itself; the
// second call replaces the first choice entirely, so the graphics entries are gone afterwards.
TEST_F(BuildsCommandsTest, FeatureChoiceIsSavedAsGivenInEitherForm) {
  const Json object = {
      {"selected", {{"graphics", Json::array({"hd"})}, {"graphics#hd/shaders", Json::array()}}}};
  ASSERT_TRUE(call("set_build_features", {{"profile", "dusk"}, {"selection", object}}).ok);
  EXPECT_EQ(saved("dusk").feature_selection.selected,
            (std::map<std::string, std::vector<std::string>>{{"graphics", {"hd"}},
                                                             {"graphics#hd/shaders", {}}}));
  ASSERT_TRUE(call("set_build_features",
                   {{"profile", "dusk"},
                    {"selection", Json::array({Json{{"audio", Json::array({"loud"})}}})}})
                  .ok);
  EXPECT_EQ(saved("dusk").feature_selection.selected,
            (std::map<std::string, std::vector<std::string>>{{"audio", {"loud"}}}));

  const auto refused =
      call("set_build_features", {{"profile", "dusk"}, {"selection", {{"selected", 1}}}});
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.value,
            "invalid args `selection` for command `set_build_features`: invalid type: integer "
            "`1`, expected a map at line 1 column 13");
}

// Every build command must give the same refusal for ids that climb out, nest, are empty or are
// "..". None of them may touch config.json.
TEST_F(BuildsCommandsTest, EveryCommandRefusesABuildIdThatNamesNoSingleFolder) {
  const std::string before = testing_support::read_text(folder() / "config.json");
  // The expected text comes from a config error instead of being written out, so it follows the
  // user message for that kind of error.
  const std::string refusal = core::user_error_text(core::CoreError::config("x"));
  for (std::string bad : {"../dusk", "a/b", "", ".."}) {
    const std::pair<std::string, Json> calls[] = {
        {"build_features", {{"profile", bad}}},
        {"build_settings", {{"profile", bad}}},
        {"set_build_memory", {{"profile", bad}, {"maxMemoryMb", 4096}}},
        {"set_build_features", {{"profile", bad}, {"selection", {{"selected", Json::object()}}}}},
    };
    for (const auto& [command, args] : calls) {
      const auto reply = call(command, args);
      EXPECT_FALSE(reply.ok) << command << " " << bad;
      EXPECT_EQ(reply.value, refusal) << command << " " << bad;
    }
  }
  // Comparing the whole file's text confirms that neither setter wrote anything for any refused
  // id.
  EXPECT_EQ(testing_support::read_text(folder() / "config.json"), before);
}

}  // namespace
}  // namespace tessaron::app
