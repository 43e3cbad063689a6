// The build list and the build-features command against the test service: scripted build lists
// with every summary field, signed manifests with feature trees, real build folders on disk.
#include <gmock/gmock.h>

#include <boost/asio/thread_pool.hpp>

#include "service/integration/transport_fixture.hpp"
#include "tessaron/core/base/log.hpp"
#include "tessaron/core/builds/build_features.hpp"
#include "tessaron/core/builds/build_list.hpp"
#include "tessaron/core/state/core_state.hpp"
#include "tessaron/testing/manifest_builder.hpp"
#include "tessaron/testing/temp_dir.hpp"

namespace tessaron::core {
namespace {

namespace pb = ::tessaron::api::v1;

// The fixture has one scripted endpoint and builds a core state inside a temp folder. Only
// signer_'s public key is trusted and the install dir is games under the temp folder. stranger_
// signs manifests that must be refused.
class BuildCommandsTest : public TransportFixture {
 protected:
  BuildCommandsTest() { service_.add_endpoint(); }
  // Waits for work posted to the one-thread pool before the members, the temp folder among them,
  // are destroyed.
  ~BuildCommandsTest() override { blocking_.join(); }

  std::shared_ptr<CoreState> make_state() {
    ClientConfig config;
    config.endpoints = {{"e", service_.base_url(0)}};
    config.trusted_public_keys_hex = {signer_.public_hex()};
    config.install_dir = temp_.path() / "games";
    return make_core_state(temp_.path(), std::move(config));
  }

  // Keeps only the captured records of one level, in their original order.
  static std::vector<log::Record> at(const log::CaptureScope& capture, log::Level level) {
    std::vector<log::Record> out;
    for (auto& r : capture.records()) {
      if (r.level == level) out.push_back(r);
    }
    return out;
  }

  // graphics (single): hd (default, with meta and a nested multiple-choice group) and low;
  // audio (selection 0, so multiple choice): loud, which hd names as incompatible.
  static ts::ManifestBuilder feature_manifest() {
    // hd is on by default, has one file and a nested multiple-choice group whose soft option is on
    // by default. It is the only option given meta values, and its meta names audio#loud as
    // incompatible.
    auto hd = ts::feature_option("hd", true, {"shaders/hd.zip"},
                                 {ts::feature_group("shaders", pb::SELECTION_MODE_MULTI, false,
                                                    {ts::feature_option("soft", true)})});
    hd.set_description("Sharper");
    hd.mutable_meta()->set_icon("hd.png");
    hd.mutable_meta()->set_badge("new");
    hd.mutable_meta()->set_added_size(5'000'000'000);
    hd.mutable_meta()->add_incompatible_with("audio#loud");
    ts::ManifestBuilder builder;
    builder.file("mods/core.jar", "core")
        .group(ts::feature_group("graphics", pb::SELECTION_MODE_SINGLE, false,
                                 {hd, ts::feature_option("low")}))
        .group(ts::feature_group("audio", pb::SELECTION_MODE_UNSPECIFIED, true,
                                 {ts::feature_option("loud", true)}));
    return builder;
  }

  ts::TempDir temp_;
  ts::TestSigner signer_, stranger_;
  asio::thread_pool blocking_{1};
};

TEST_F(BuildCommandsTest, FeaturesAfterATransientFailureShowTheTreeTheSavedChoiceAndWhatIsActive) {
  // The first reply closes the connection before any header is sent, and the second carries the
  // signed manifest. The command retries once and logs one warning.
  service_.script(0, "POST", ts::connect_path("GetManifest"),
                  {std::move(ts::Reply::message("")).with_fault(ts::Fault::CloseBeforeHead),
                   feature_manifest().reply(signer_)});
  auto state = make_state();
  // The saved choice names a group the manifest no longer has; it comes back as it is.
  ASSERT_TRUE(
      state->config().save_feature_selection("duskrpg", {{{"graphics", {"hd"}}, {"gone", {"x"}}}}));
  log::CaptureScope capture("warn");

  auto answer = run(build_features(*state, "duskrpg"));
  ASSERT_TRUE(answer) << answer.error();
  // An option without meta is still written with a meta object holding empty defaults.
  const std::string no_meta =
      R"("meta":{"icon":"","badge":"","addedSize":0,"requires":[],"incompatibleWith":[]})";
  const auto& model = (*answer)["model"];
  ASSERT_EQ(model.size(), 2u);
  // Unset titles come out as "Group <id>" or "Option <id>", selection as "single" or "multi", and
  // addedSize as a plain number.
  EXPECT_EQ(model[0].dump(),
            R"({"id":"graphics","title":"Group graphics","description":"","selection":"single",)"
            R"("required":false,"options":[{"id":"hd","title":"Option hd","description":"Sharper",)"
            R"("defaultEnabled":true,"files":["shaders/hd.zip"],"groups":[{"id":"shaders",)"
            R"("title":"Group shaders","description":"","selection":"multi","required":false,)"
            R"("options":[{"id":"soft","title":"Option soft","description":"",)"
            R"("defaultEnabled":true,"files":[],"groups":[],)" +
                no_meta +
                R"(}]}],"meta":{"icon":"hd.png","badge":"new","addedSize":5000000000,)"
                R"("requires":[],"incompatibleWith":["audio#loud"]}},{"id":"low",)"
                R"("title":"Option low","description":"","defaultEnabled":false,"files":[],)"
                R"("groups":[],)" +
                no_meta + "}]}");
  EXPECT_EQ(model[1]["selection"], "multi") << "selection 0 is multiple choice";
  EXPECT_EQ(model[1]["required"], true);
  // The echoed choice lists gone before graphics, although graphics was saved first.
  EXPECT_EQ((*answer)["selection"].dump(), R"({"selected":{"gone":["x"],"graphics":["hd"]}})");
  // loud conflicts with the earlier hd and is dropped.
  EXPECT_EQ((*answer)["active"].dump(), R"(["graphics#hd","graphics#hd/shaders#soft"])");
  std::vector<std::string> keys;
  for (const auto& [key, value] : answer->items()) keys.push_back(key);
  // The answer's keys must keep this order.
  EXPECT_THAT(keys, ::testing::ElementsAre("model", "selection", "active"));

  const auto warned = at(capture, log::Level::Warn);
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_EQ(warned[0].target, "tessaron_core::state");
  EXPECT_EQ(warned[0].message, "манифест не дошёл, прошу ещё раз");
  // The warning carries the profile, attempt 1 and an error field, whose text is not checked.
  ASSERT_EQ(warned[0].fields.size(), 3u);
  EXPECT_EQ(warned[0].fields[0], log::display("profile", "duskrpg"));
  EXPECT_EQ(warned[0].fields[1], log::num("attempt", 1u));
  EXPECT_EQ(warned[0].fields[2].name, "error");
  // After the retry succeeds, the manifest is cached with both groups.
  ASSERT_NE(state->cached_manifest("duskrpg"), nullptr);
  EXPECT_EQ(state->cached_manifest("duskrpg")->manifest.features->groups.size(), 2u);
}

TEST_F(BuildCommandsTest, FeaturesOfAManifestWithoutTreeAreEmptyButKeepTheSavedChoice) {
  ts::ManifestBuilder plain;
  plain.file("mods/core.jar", "core");
  service_.script_connect(0, "GetManifest", plain.reply(signer_));
  auto state = make_state();
  ASSERT_TRUE(state->config().save_feature_selection("duskrpg", {{{"g", {"a"}}}}));
  auto answer = run(build_features(*state, "duskrpg"));
  ASSERT_TRUE(answer) << answer.error();
  // With no feature tree, model and active are empty, yet the saved choice is returned unchanged.
  EXPECT_EQ(answer->dump(), R"({"model":[],"selection":{"selected":{"g":["a"]}},"active":[]})");
}

TEST_F(BuildCommandsTest, FeaturesRefuseAnUntrustedManifestAndABadBuildId) {
  service_.script_connect(0, "GetManifest", feature_manifest().reply(stranger_));
  auto state = make_state();
  log::CaptureScope capture("error");

  // A manifest signed by an untrusted key is refused, logged once, not cached, and requested only
  // once.
  auto untrusted = run(build_features(*state, "duskrpg"));
  ASSERT_FALSE(untrusted);
  EXPECT_EQ(untrusted.error(), user_error_text(CoreError::untrusted()));
  auto errors = at(capture, log::Level::Error);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].message, "verify manifest: manifest signature is not trusted");
  EXPECT_EQ(state->cached_manifest("duskrpg"), nullptr);
  EXPECT_EQ(service_.requests(0).size(), 1u) << "a bad signature is not retried";

  service_.clear_requests();
  // A build id that is empty or contains a slash or .. is refused with the config error text
  // before any request. Each refusal logs one error, which makes five with the signature error, so
  // errors[1] belongs to the first bad id.
  for (std::string bad : {"../duskrpg", "", "a/b", ".."}) {
    auto refused = run(build_features(*state, bad));
    ASSERT_FALSE(refused) << bad;
    EXPECT_EQ(refused.error(), user_error_text(CoreError::config("x"))) << bad;
  }
  EXPECT_TRUE(service_.requests(0).empty()) << "a bad id is refused before any request";
  errors = at(capture, log::Level::Error);
  ASSERT_EQ(errors.size(), 5u);
  EXPECT_EQ(errors[1].message,
            "verify manifest: config: build id is not a plain folder name: \"../duskrpg\"");
}

TEST_F(BuildCommandsTest, BuildListConvertsEverySummaryAndReadsTheFoldersInstallState) {
  pb::ListProfilesResponse response;
  // Adds a summary with only its name set and returns it so one-off fields can be added.
  const auto add = [&](std::string name) {
    pb::ProfileSummary* p = response.add_profiles();
    p->set_name(std::move(name));
    return p;
  };
  pb::ProfileSummary* full = add("installed");
  full->set_version("3.1");
  full->set_total_size(9'000'000'000);
  // Server address and version are not part of the expected JSON.
  full->set_server_address("play.example:25565");
  full->set_loader("fabric");
  full->set_has_features(true);
  full->add_platforms(pb::PLATFORM_WINDOWS_X64);
  full->add_platforms(pb::PLATFORM_LINUX);
  full->set_locked(true);
  full->set_lock_reason("Для донатеров");
  full->set_minecraft_version(" 1.20.1");
  pb::ProfileSummary* blank = add("unfinished");
  // Blank loader, Minecraft version and lock reason must all come back as null.
  blank->set_loader("  ");
  blank->set_minecraft_version("\t");
  blank->set_lock_reason(" ");
  blank->set_locked(true);
  add("elsewhere")->add_platforms(pb::PLATFORM_MAC_OS);
  add("../outside");
  service_.script_connect(0, "ListProfiles", ts::reply_with(response));

  const auto games = temp_.path() / "games";
  ts::write_file(games / "installed/tessaron.profile.json", "{}");
  ts::write_file(games / "unfinished/tessaron.profile.json", "{}");
  ts::write_file(games / "unfinished/.tessaron/unfinished", "");
  // games/../outside would be this folder, yet the expected answer says "missing", so the name
  // ../outside is not looked up there.
  ts::write_file(temp_.path() / "outside/tessaron.profile.json", "{}");
  auto state = make_state();

  auto answer = run(list_builds(*state, blocking_.get_executor()));
  ASSERT_TRUE(answer) << answer.error();
  // The unfinished marker makes the second build "missing". Blank texts become null and summaries
  // keep the service's order.
  EXPECT_EQ(answer->dump(),
            R"([{"name":"installed","minecraft":" 1.20.1","loader":"fabric",)"
            R"("sizeBytes":9000000000,"install":"installed","hasFeatures":true,"available":true,)"
            R"("platforms":["windows-x64","linux"],"locked":true,"lockReason":"Для донатеров"},)"
            R"({"name":"unfinished","minecraft":null,"loader":null,"sizeBytes":0,)"
            R"("install":"missing","hasFeatures":false,"available":true,"platforms":[],)"
            R"("locked":true,"lockReason":null},)"
            R"({"name":"elsewhere","minecraft":null,"loader":null,"sizeBytes":0,)"
            R"("install":"missing","hasFeatures":false,"available":false,"platforms":["mac-os"],)"
            R"("locked":false,"lockReason":null},)"
            R"({"name":"../outside","minecraft":null,"loader":null,"sizeBytes":0,)"
            R"("install":"missing","hasFeatures":false,"available":true,"platforms":[],)"
            R"("locked":false,"lockReason":null}])");
  auto sent = ts::parse_body<pb::ListProfilesRequest>(service_.requests(0).at(0));
  ASSERT_TRUE(sent);
  // The request names LINUX as the platform, the same one the availability check compares against.
  EXPECT_EQ(sent->platform(), pb::PLATFORM_LINUX);
}

TEST_F(BuildCommandsTest, BuildListFailureIsLoggedUnderItsContextAndAnsweredForThePlayer) {
  // A 500 reply with code and message becomes the player's error text and one error log prefixed
  // "list profiles:".
  service_.script_connect(0, "ListProfiles", ts::connect_error(500, "internal", "db down"));
  auto state = make_state();
  log::CaptureScope capture("error");
  auto answer = run(list_builds(*state, blocking_.get_executor()));
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), user_error_text(CoreError::app("internal", "db down")));
  const auto errors = at(capture, log::Level::Error);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].message, "list profiles: db down");

  pb::ListProfilesResponse none;
  // An empty profile list is a success that serialises to [].
  service_.script_connect(0, "ListProfiles", ts::reply_with(none));
  auto empty = run(list_builds(*state, blocking_.get_executor()));
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_EQ(empty->dump(), "[]");
}

}  // namespace
}  // namespace tessaron::core
