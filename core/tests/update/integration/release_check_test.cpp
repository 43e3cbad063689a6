/*
 * Integration tests for check_for_update, which asks the update service for a release, verifies
 * the signature over it, and turns it into an optional UpdateOffer for running version 2.0.4 and a
 * given install target; serialize_update_offer is tested at the end. UpdateFixture supplies the
 * service, endpoint, signer, core state and run. Releases are built with ReleaseBuilder and either
 * handed to the fixture's publish or scripted directly as CheckUpdate replies. The cases cover a
 * missing release, rejected signatures, signed bytes that do not decode, the request contents, the
 * choice of artifact, the mandatory flag and artifacts that lack an object or a hash.
 */
#include "tessaron/core/update/release_check.hpp"

#include <gtest/gtest.h>

#include "update_fixture.hpp"

namespace tessaron::core {
namespace {

// A plain executable target, used unless a case gives another.
const InstallTarget kExecutable = InstallTarget::executable("/home/p/games/tessaron");

class ReleaseCheckTest : public UpdateFixture {
 protected:
  // Checks against running version 2.0.4; the target is passed through a callback that returns a
  // copy, so each call can use a different target.
  Result<std::optional<UpdateOffer>> check(InstallTarget target = kExecutable) {
    return run(check_for_update(core(), "2.0.4", [target] { return target; }));
  }
};

TEST_F(ReleaseCheckTest, NoReleaseIsNothingWhateverTheSignature) {
  // A no-release reply gives success holding an empty optional, not an error, and no signature is
  // involved.
  service_.script_connect(endpoint_, "CheckUpdate", ts::ReleaseBuilder::no_release_reply());
  const auto offer = check();
  ASSERT_TRUE(offer) << offer.error().display();
  EXPECT_FALSE(*offer);
}

TEST_F(ReleaseCheckTest, SignaturesThatAreNotTrusted) {
  ts::ReleaseBuilder release("2.0.5");
  release.artifact("program");
  // Signatures one byte shorter or longer than 64 bytes are rejected as untrusted, as is the
  // builder's badly signed reply.
  for (const std::size_t length : {std::size_t{63}, std::size_t{65}}) {
    auto response = release.signed_by(signer_);
    response.set_signature(std::string(length, '\1'));
    service_.script_connect(endpoint_, "CheckUpdate", ts::reply_with(response));
    const auto offer = check();
    ASSERT_FALSE(offer);
    EXPECT_EQ(offer.error(), CoreError::untrusted());
  }
  service_.script_connect(endpoint_, "CheckUpdate", release.badly_signed_reply());
  EXPECT_EQ(check().error(), CoreError::untrusted());
  // Signed bytes that are no release.
  ts::pb::CheckUpdateResponse garbage;
  garbage.set_release("\xff\xff\xff");
  garbage.set_signature(signer_.sign(garbage.release()));
  service_.script_connect(endpoint_, "CheckUpdate", ts::reply_with(garbage));
  const auto undecodable = check();
  ASSERT_FALSE(undecodable);
  EXPECT_EQ(undecodable.error().kind(), CoreError::Kind::Sync);
  EXPECT_TRUE(undecodable.error().text().starts_with("decode signed document: "));
}

TEST_F(ReleaseCheckTest, TheRequestCarriesTheRunningVersionAndPlatform) {
  service_.script_connect(endpoint_, "CheckUpdate", ts::ReleaseBuilder::no_release_reply());
  ASSERT_TRUE(check());
  // The last request sent must carry the running version and the Linux platform.
  const auto request = ts::parse_body<ts::pb::CheckUpdateRequest>(service_.requests().back());
  ASSERT_TRUE(request);
  EXPECT_EQ(request->current_version(), "2.0.4");
  EXPECT_EQ(request->platform(), ts::pb::PLATFORM_LINUX);
}

TEST_F(ReleaseCheckTest, OffersByVersionTargetAndArtifacts) {
  using pb = ts::pb::ArtifactKind;
  // Each case publishes a release and then expects either an exact offer or no offer.
  struct Case {
    std::string name;
    std::string version;
    std::string minimum;
    std::vector<std::pair<ts::pb::Platform, pb>> artifacts;
    InstallTarget target;
    std::optional<UpdateOffer> expected;
  };
  const auto lin = ts::pb::PLATFORM_LINUX;
  const auto win = ts::pb::PLATFORM_WINDOWS_X64;
  // Every expected offer has the same notes; canInstall is simply whether there is no blocked
  // reason, so any reason makes the offer uninstallable.
  auto offer = [](std::string version, std::string file, std::uint64_t size, bool mandatory,
                  std::optional<std::string> blocked) {
    return UpdateOffer{version, "Что нового", mandatory, size, file, !blocked, blocked};
  };
  // Only a strictly newer version gives an offer, and 2.0 counts as older than 2.0.4. An
  // executable is preferred over an installer. An installer alone gives a blocked offer, and a
  // managed target blocks any artifact with its own reason. Of two equal artifacts the first wins.
  // AppImage and bundle targets want their own kind and get nothing without it. A minimum equal to
  // the running version is not mandatory; a minimum equal to the new version is.
  const Case cases[] = {
      {"same version", "2.0.4", "", {{lin, pb::ARTIFACT_KIND_EXECUTABLE}}, kExecutable, {}},
      {"older", "2.0", "", {{lin, pb::ARTIFACT_KIND_EXECUTABLE}}, kExecutable, {}},
      {"other platforms only", "2.0.5", "", {{win, pb::ARTIFACT_KIND_EXECUTABLE}}, kExecutable, {}},
      {"executable over installer",
       "2.0.5",
       "",
       {{lin, pb::ARTIFACT_KIND_INSTALLER}, {lin, pb::ARTIFACT_KIND_EXECUTABLE}},
       kExecutable,
       offer("2.0.5", "a1", 2, false, {})},
      {"installer only",
       "2.0.5",
       "",
       {{lin, pb::ARTIFACT_KIND_INSTALLER}},
       kExecutable,
       offer("2.0.5", "a0", 1, false, "установка через инсталлятор")},
      {"managed",
       "2.0.5",
       "",
       {{lin, pb::ARTIFACT_KIND_EXECUTABLE}},
       InstallTarget::managed("installed for all users"),
       offer("2.0.5", "a0", 1, false, "installed for all users")},
      {"managed installer",
       "2.0.5",
       "",
       {{lin, pb::ARTIFACT_KIND_INSTALLER}},
       InstallTarget::managed("installed for all users"),
       offer("2.0.5", "a0", 1, false, "installed for all users")},
      {"first of a kind",
       "2.1",
       "",
       {{lin, pb::ARTIFACT_KIND_EXECUTABLE}, {lin, pb::ARTIFACT_KIND_EXECUTABLE}},
       kExecutable,
       offer("2.1", "a0", 1, false, {})},
      {"AppImage wants its kind",
       "2.0.5",
       "",
       {{lin, pb::ARTIFACT_KIND_EXECUTABLE}, {lin, pb::ARTIFACT_KIND_APPIMAGE}},
       InstallTarget::app_image("/p/T.AppImage"),
       offer("2.0.5", "a1", 2, false, {})},
      {"bundle wants its kind",
       "2.0.5",
       "",
       {{lin, pb::ARTIFACT_KIND_EXECUTABLE}, {lin, pb::ARTIFACT_KIND_APP_BUNDLE}},
       InstallTarget::app_bundle("/p/T.app"),
       offer("2.0.5", "a1", 2, false, {})},
      {"bundle finds no bundle",
       "2.0.5",
       "",
       {{lin, pb::ARTIFACT_KIND_EXECUTABLE}},
       InstallTarget::app_bundle("/p/T.app"),
       {}},
      {"minimum equal",
       "2.0.5",
       "2.0.4",
       {{lin, pb::ARTIFACT_KIND_EXECUTABLE}},
       kExecutable,
       offer("2.0.5", "a0", 1, false, {})},
      {"mandatory",
       "2.0.5",
       "2.0.5",
       {{lin, pb::ARTIFACT_KIND_EXECUTABLE}},
       kExecutable,
       offer("2.0.5", "a0", 1, true, {})},
      {"mandatory and blocked",
       "2.0.5",
       "2.0.5",
       {{lin, pb::ARTIFACT_KIND_INSTALLER}},
       kExecutable,
       offer("2.0.5", "a0", 1, true, "установка через инсталлятор")},
  };
  for (const Case& c : cases) {
    ts::ReleaseBuilder release(c.version);
    if (!c.minimum.empty()) release.minimum_version(c.minimum);
    // Artifact i has i + 1 bytes of content and is named a followed by i, so the expected size and
    // name show which artifact was picked; for example, a1 with size 2 is the second artifact.
    for (std::size_t i = 0; i < c.artifacts.size(); ++i) {
      release.artifact(std::string(i + 1, 'x'), {.platform = c.artifacts[i].first,
                                                 .kind = c.artifacts[i].second,
                                                 .file_name = "a" + std::to_string(i)});
    }
    publish(release);
    const auto result = check(c.target);
    ASSERT_TRUE(result) << c.name << ": " << result.error().display();
    EXPECT_EQ(*result, c.expected) << c.name;
  }
}

TEST_F(ReleaseCheckTest, ANewerReleaseWithoutObjectOrHashFails) {
  // A newer release whose artifact lacks its object or its hash is a launch error, not an absent
  // offer.
  for (const bool no_object : {true, false}) {
    ts::ReleaseBuilder release("2.0.5");
    release.artifact("x", {.no_object = no_object, .no_hash = !no_object});
    publish(release);
    const auto result = check();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), CoreError::launch(no_object ? "release artifact has no object"
                                                          : "release artifact has no hash"));
  }
  // The same release at the running version is simply nothing.
  ts::ReleaseBuilder same("2.0.4");
  // The same fault at the running version gives no error, so the version is compared before the
  // artifact is checked.
  same.artifact("x", {.no_object = true});
  publish(same);
  EXPECT_FALSE(check().value());
}

// The seven keys come in a fixed camelCase order, the size is a bare number, and a missing blocked
// reason is written as null.
TEST(UpdateOfferTest, SerializedWithItsSevenKeysInOrder) {
  EXPECT_EQ(
      serialize_update_offer({"2.0.5", "n", true, 42, "t", false, "установка через инсталлятор"}),
      R"({"version":"2.0.5","notes":"n","mandatory":true,"size":42,"fileName":"t",)"
      R"("canInstall":false,"blockedReason":"установка через инсталлятор"})");
  EXPECT_EQ(serialize_update_offer({"2.1", "", false, 0, "", true, std::nullopt}),
            R"({"version":"2.1","notes":"","mandatory":false,"size":0,"fileName":"",)"
            R"("canInstall":true,"blockedReason":null})");
}

}  // namespace
}  // namespace tessaron::core
