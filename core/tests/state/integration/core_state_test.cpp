// The core state's service operations against the test service over loopback, with replies
// serialised by libprotobuf and manifests signed by keys the tests make.
#include "tessaron/core/state/core_state.hpp"

#include <gmock/gmock.h>

#include <atomic>
#include <future>

#include "service/integration/transport_fixture.hpp"
#include "tessaron/api/v1/launcher.pb.h"
#include "tessaron/api/v1/manifest.pb.h"
#include "tessaron/core/base/log.hpp"
#include "tessaron/core/state/endpoint_commands.hpp"
#include "tessaron/testing/eventually.hpp"
#include "tessaron/testing/proto_reply.hpp"
#include "tessaron/testing/temp_dir.hpp"
#include "tessaron/testing/test_signer.hpp"

namespace tessaron::core {
namespace {

namespace pb = ::tessaron::api::v1;
using namespace std::chrono_literals;
using ::testing::ElementsAre;

// Requests to it fail at connect, giving Transport errors without waiting on a server.
constexpr const char* kRefused = "http://127.0.0.1:1";  // nothing listens on port 1

class CoreStateFixture : public TransportFixture {
 protected:
  // Builds a CoreState on the fixture's executor with the temp dir as both folders. The trusted
  // list puts other_signer_ first, so manifests from signer_ verify only against the second key.
  // An empty salt leaves the state with no signal key. getenv returns nothing, so the machine's
  // proxy variables cannot reach requests, and the fixture CA is added as a root. On failure the
  // error is reported and null returned.
  std::shared_ptr<CoreState> make_state(std::vector<EndpointConfig> endpoints,
                                        std::string hwid_salt_hex = {},
                                        std::shared_ptr<IdentityProvider> identity = {}) {
    ClientConfig config;
    config.endpoints = std::move(endpoints);
    config.trusted_public_keys_hex = {other_signer_.public_hex(), signer_.public_hex()};
    config.hwid_salt_hex = std::move(hwid_salt_hex);
    config.install_dir = temp_.path() / "games";
    HttpClientSettings http;
    http.extra_roots_pem = ca_.ca_pem();
    http.getenv = [](const char*) { return std::optional<std::string>(); };
    auto state = CoreState::create(ioc_.get_executor(), temp_.path(), temp_.path(),
                                   std::move(config), {std::move(http), std::move(identity)});
    EXPECT_TRUE(state) << (state ? "" : state.error().display());
    return state.value_or(nullptr);
  }

  // An endpoint at the test service's URL of that index, named e<index> unless an id is given.
  EndpointConfig endpoint(std::size_t index, std::string id = {}) {
    return {id.empty() ? "e" + std::to_string(index) : id, service_.base_url(index)};
  }

  // A GetManifest reply for a manifest of this version, signed by `signer`.
  ts::Reply signed_manifest(std::string version, const ts::TestSigner& signer,
                            std::size_t signature_size = 64) {
    // Serialises a manifest, signs those exact bytes and puts both in a GetManifest reply. resize
    // pads the signature with zero bytes or cuts it, so a size of 63 yields one that fails the
    // length check.
    pb::Manifest manifest;
    manifest.set_modpack("duskrpg");
    manifest.set_version(version);
    pb::GetManifestResponse response;
    response.set_manifest(manifest.SerializeAsString());
    std::string signature = signer.sign(response.manifest());
    signature.resize(signature_size, '\0');
    response.set_signature(signature);
    return ts::reply_with(response);
  }

  // Keeps only Warn records from a capture scope.
  std::vector<log::Record> warnings(const log::CaptureScope& capture) {
    std::vector<log::Record> out;
    for (auto& r : capture.records()) {
      if (r.level == log::Level::Warn) out.push_back(r);
    }
    return out;
  }

  ts::TempDir temp_;
  ts::TestSigner signer_, other_signer_;
};

// Creation reads both trusted keys, writes a client token of size 32 whose content the
// client-token file matches, and maps endpoint ids to base URLs, including one the service never
// sees. With no keys at all the empty server key fails the 32-byte rule, and a missing data folder
// fails as Io.
TEST_F(CoreStateFixture, BuildsItsPartsAndFailsOnBadKeysOrTokenFile) {
  service_.add_endpoint();
  auto state = make_state({endpoint(0, "a"), endpoint(0, "a"), {"b", "https://b.example"}});
  ASSERT_TRUE(state);
  EXPECT_EQ(state->trusted_keys().size(), 2u);
  EXPECT_EQ(state->client_token().size(), 32u);
  EXPECT_EQ(ts::read_file(temp_.path() / "client-token"), state->client_token());
  EXPECT_EQ(state->endpoint_base_url("a"), service_.base_url(0));
  EXPECT_EQ(state->endpoint_base_url("b"), "https://b.example");
  EXPECT_EQ(state->endpoint_base_url("zz"), std::nullopt);
  EXPECT_FALSE(state->signal_key());
  EXPECT_EQ(state->cached_manifest("x"), nullptr);

  // report_context is static. Its attributes name the launcher version, OS and platform, with a
  // creation time in nanoseconds above zero.
  const auto context = CoreState::report_context();
  EXPECT_EQ(context.attributes,
            (std::map<std::string, std::string>{
                {"launcher", "2.0.4"}, {"os", "linux"}, {"platform", "PLATFORM_LINUX"}}));
  EXPECT_GT(context.created_at_unix_nanos, 0);

  ClientConfig no_keys;
  auto refused = CoreState::create(ioc_.get_executor(), temp_.path(), temp_.path(), no_keys);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), "config: public key must be 32 bytes");

  ClientConfig keys;
  keys.server_public_key_hex = signer_.public_hex();
  auto no_folder =
      CoreState::create(ioc_.get_executor(), temp_.path() / "missing", temp_.path(), keys);
  ASSERT_FALSE(no_folder);
  EXPECT_EQ(no_folder.error().kind(), CoreError::Kind::Io);
}

// With only an unreachable endpoint the fetch ends with a Transport error after two warnings,
// numbered attempt 1 and 2, each carrying the profile and that pass's error.
TEST_F(CoreStateFixture, ManifestFetchRetriesTheNetworkTwiceThenGivesUp) {
  auto state = make_state({{"dead", kRefused}});
  log::CaptureScope capture("warn");
  auto result = run(state->fetch_manifest("duskrpg"));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), CoreError::Kind::Transport);
  const auto warned = warnings(capture);
  ASSERT_EQ(warned.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(warned[i].target, "tessaron_core::state");
    EXPECT_EQ(warned[i].message, "манифест не дошёл, прошу ещё раз");
    ASSERT_EQ(warned[i].fields.size(), 3u);
    EXPECT_EQ(warned[i].fields[0], log::display("profile", "duskrpg"));
    EXPECT_EQ(warned[i].fields[1], log::num("attempt", i + 1));
    // The error of that pass (curl's text may differ from pass to pass).
    EXPECT_EQ(warned[i].fields[2].name, "error");
    EXPECT_THAT(warned[i].fields[2].value, ::testing::StartsWith("transport: "));
  }
}

TEST_F(CoreStateFixture, ManifestFetchVerifiesCachesAndReplaces) {
  service_.add_endpoint();
  // The first scripted reply drops the connection before any headers. That counts as a network
  // failure, logs one warning and is retried on the same endpoint, and the retry gets 1.0.
  service_.script(0, "POST", ts::connect_path("GetManifest"),
                  {std::move(ts::Reply::message("")).with_fault(ts::Fault::CloseBeforeHead),
                   signed_manifest("1.0", signer_), signed_manifest("2.0", signer_)});
  auto state = make_state({endpoint(0)});
  log::CaptureScope capture("warn");

  // The first pass finds no answer; the second is signed by the second trusted key.
  auto first = run(state->fetch_manifest("duskrpg"));
  ASSERT_TRUE(first) << first.error().display();
  EXPECT_EQ((*first)->manifest.version, "1.0");
  EXPECT_EQ(warnings(capture).size(), 1u);
  // The cache holds the same shared pointer the caller got. A later fetch of 2.0 replaces the
  // entry without touching the object that earlier holders have.
  EXPECT_EQ(state->cached_manifest("duskrpg"), *first);

  // Both passes reached endpoint 0, and the retried body names the profile and platform.
  const auto requests = service_.requests(0);
  ASSERT_EQ(requests.size(), 2u);
  auto sent = ts::parse_body<pb::GetManifestRequest>(requests[1]);
  ASSERT_TRUE(sent);
  EXPECT_EQ(sent->profile(), "duskrpg");
  EXPECT_EQ(sent->platform(), pb::PLATFORM_LINUX);

  auto second = run(state->fetch_manifest("duskrpg"));
  ASSERT_TRUE(second);
  EXPECT_EQ(state->cached_manifest("duskrpg"), *second);
  EXPECT_EQ((*first)->manifest.version, "1.0");  // a holder keeps its manifest
}

// An application error from the service comes back as App with its code and message, and bad
// signatures come back as Untrusted. None of these is retried or logged, so three calls make
// exactly three requests and nothing is cached.
TEST_F(CoreStateFixture, ManifestFetchStopsAtOnceOnRefusalsAndBadSignatures) {
  service_.add_endpoint();
  ts::TestSigner stranger;
  service_.script(0, "POST", ts::connect_path("GetManifest"),
                  {ts::connect_error(404, "not_found", "no such build"),
                   signed_manifest("1.0", signer_, 63), signed_manifest("1.0", stranger)});
  auto state = make_state({endpoint(0)});
  log::CaptureScope capture("warn");

  auto refused = run(state->fetch_manifest("b"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), CoreError::app("not_found", "no such build"));
  for (int i = 0; i < 2; ++i) {
    auto untrusted = run(state->fetch_manifest("b"));
    ASSERT_FALSE(untrusted);
    EXPECT_EQ(untrusted.error().kind(), CoreError::Kind::Untrusted);
  }
  EXPECT_EQ(service_.requests(0).size(), 3u);
  EXPECT_TRUE(warnings(capture).empty());
  EXPECT_EQ(state->cached_manifest("b"), nullptr);

  // A state with no endpoints fails with no_endpoint before any request.
  auto none = make_state({});
  EXPECT_EQ(run(none->fetch_manifest("b")).error(), CoreError::no_endpoint());
}

TEST_F(CoreStateFixture, OverlappingFetchesLeaveTheLaterStartedManifest) {
  service_.add_endpoint();
  // The earlier fetch's answer is held until the later fetch has finished: the earlier one
  // finishes last, and a cache where the last writer wins would keep its "early".
  const auto gate = std::make_shared<ts::ReplyGate>();
  service_.script(
      0, "POST", ts::connect_path("GetManifest"),
      {signed_manifest("early", signer_).held_by(gate), signed_manifest("late", signer_)});
  auto state = make_state({endpoint(0)});
  // The early fetch runs as a future so the test can start the late one while the service holds
  // the early answer.
  auto early = asio::co_spawn(ioc_, state->fetch_manifest("b"), asio::use_future);
  // Blocks until the held reply has been reached, so the early request is certainly first at the
  // service.
  gate->wait_reached();
  auto late = run(state->fetch_manifest("b"));
  ASSERT_TRUE(late);
  EXPECT_EQ((*late)->manifest.version, "late");
  EXPECT_EQ(early.wait_for(0s), std::future_status::timeout) << "still held at the gate";
  gate->open();
  auto finished_last = early.get();
  ASSERT_TRUE(finished_last);
  EXPECT_EQ((*finished_last)->manifest.version, "early");
  // The cache keeps the fetch that started later, although the earlier one finished last.
  EXPECT_EQ(state->cached_manifest("b")->manifest.version, "late");
}

TEST_F(CoreStateFixture, BuildListCarriesTheBearerTokenOnlyWhenSignedIn) {
  service_.add_endpoint();
  pb::ListProfilesResponse listed;
  listed.add_profiles()->set_name("duskrpg");
  // The first reply is an empty body, which decodes as a list with no profiles.
  service_.script(0, "POST", ts::connect_path("ListProfiles"),
                  {ts::Reply::message(""), ts::reply_with(listed)});
  auto state = make_state({endpoint(0)});

  auto empty = run(state->list_profiles());
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
  state->transport().set_access_token("tok-1");
  auto one = run(state->list_profiles());
  ASSERT_TRUE(one);
  ASSERT_EQ(one->size(), 1u);
  EXPECT_EQ((*one)[0].name, "duskrpg");

  const auto requests = service_.requests(0);
  // With no token set there is no Authorization header; once set, each request sends it as a
  // bearer token.
  EXPECT_EQ(requests[0].header("Authorization"), std::nullopt);
  EXPECT_EQ(requests[1].header("Authorization"), "Bearer tok-1");
}

TEST_F(CoreStateFixture, RefreshGoesToTheTokensEndpointAloneAndStoresTheNewAccessToken) {
  service_.add_endpoint();
  service_.add_endpoint();
  pb::RefreshResponse refreshed;
  refreshed.mutable_tokens()->set_access("new-access");
  refreshed.mutable_tokens()->set_refresh("new-refresh");
  service_.script(0, "POST", ts::connect_path("Refresh"),
                  {ts::reply_with(pb::RefreshResponse{}), ts::reply_with(refreshed)});
  service_.script(0, "POST", ts::connect_path("ListProfiles"), {ts::Reply::message("")});
  // The dead endpoint listed first does not stop list_profiles from reaching endpoint 0, while
  // refresh goes only to the endpoint it names.
  auto state = make_state({{"dead", kRefused}, endpoint(0), endpoint(1)});
  state->transport().set_access_token("old-access");
  const std::string id = endpoint(0).id;

  // A reply without tokens is a Transport error, and endpoint 1 is not tried.
  auto missing = run(state->refresh_tokens(id, "r1"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), CoreError::transport("refresh response missing tokens"));
  EXPECT_TRUE(service_.requests(1).empty());

  // An endpoint that does not answer is not failed over: the token belongs to it.
  auto unreachable = run(state->refresh_tokens("dead", "r0"));
  ASSERT_FALSE(unreachable);
  EXPECT_EQ(unreachable.error().kind(), CoreError::Kind::Transport);
  // An id not in the configuration gives NoEndpoint before any request.
  EXPECT_EQ(run(state->refresh_tokens("unknown", "r0")).error().kind(),
            CoreError::Kind::NoEndpoint);
  EXPECT_TRUE(service_.requests(1).empty());

  // The refresh request itself carries the access token that was current; after success the new
  // access token goes on later requests.
  auto tokens = run(state->refresh_tokens(id, "r2"));
  ASSERT_TRUE(tokens);
  EXPECT_EQ(tokens->refresh, "new-refresh");
  ASSERT_TRUE(run(state->list_profiles()));
  const auto requests = service_.requests(0);
  ASSERT_EQ(requests.size(), 3u);
  // The failed refresh left the old token; the successful one replaced it.
  EXPECT_EQ(requests[1].header("Authorization"), "Bearer old-access");
  EXPECT_EQ(ts::parse_body<pb::RefreshRequest>(requests[1])->refresh_token(), "r2");
  EXPECT_EQ(requests[2].header("Authorization"), "Bearer new-access");
}

// Counts identity builds and stamps the nonce into the report's launcher version.
class CountingIdentity final : public IdentityProvider {
 public:
  // Counts each build and returns an empty identity; the test reads builds to see how often
  // identities are made.
  asio::awaitable<std::shared_ptr<const MachineIdentity>> build_identity(
      const SignalKey&) override {
    ++builds;
    co_return std::make_shared<const MachineIdentity>();
  }
  // Writes the nonce and version passed in by the state into the report, so the test can read them
  // back from the request body.
  asio::awaitable<proto::MachineReport> build_machine_report(std::shared_ptr<const MachineIdentity>,
                                                             proto::Bytes nonce,
                                                             std::string version) const override {
    proto::MachineReport report;
    report.schema_version = 1;
    report.nonce = std::move(nonce);
    report.launcher_version = std::move(version);
    co_return report;
  }
  std::atomic<int> builds{0};
};

// Sixty-four hex digits, so parse_signal_key accepts it and the state has a signal key to run
// machine checks with.
constexpr const char* kSalt = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";

ts::Reply challenge(std::string nonce) {
  pb::GetChallengeResponse response;
  response.set_nonce(nonce);
  return ts::reply_with(response);
}

// nullopt gives a reply with no verdict message at all.
ts::Reply verdict(std::optional<std::string> ticket) {
  pb::ReportMachineResponse response;
  if (ticket) response.mutable_verdict()->set_machine_ticket(*ticket);
  return ts::reply_with(response);
}

// Without a signal key the check succeeds at once: no request, no identity built, and the existing
// ticket left as it was.
TEST_F(CoreStateFixture, MachineCheckWithoutSignalKeyDoesNothing) {
  service_.add_endpoint();
  auto identity = std::make_shared<CountingIdentity>();
  auto state = make_state({endpoint(0)}, "", identity);
  state->transport().set_machine_ticket("earlier");
  EXPECT_TRUE(run(state->check_machine()));
  EXPECT_TRUE(service_.requests().empty());
  EXPECT_EQ(identity->builds, 0);
  EXPECT_EQ(state->transport().machine_ticket(), "earlier");
}

TEST_F(CoreStateFixture, MachineCheckKeepsTheVerdictTicket) {
  service_.add_endpoint();
  service_.add_endpoint();
  // Endpoint 0 gives a challenge but drops the report; endpoint 1 is asked for a new one.
  service_.script(0, "POST", ts::connect_path("GetChallenge"), {challenge("n0")});
  service_.script(0, "POST", ts::connect_path("ReportMachine"),
                  {std::move(ts::Reply::message("")).with_fault(ts::Fault::CloseBeforeHead)});
  // Endpoint 1's scripted replies are consumed in order by the four checks below, one challenge
  // and at most one report per check.
  service_.script(1, "POST", ts::connect_path("GetChallenge"),
                  {challenge("n1"), challenge(""), challenge("n3"), challenge("n4")});
  service_.script(1, "POST", ts::connect_path("ReportMachine"),
                  {verdict("ticket-1"), verdict(std::nullopt),
                   ts::connect_error(403, "permission_denied", "machine refused")});
  auto identity = std::make_shared<CountingIdentity>();
  auto state = make_state({endpoint(0), endpoint(1)}, kSalt, identity);

  // After the report fails on endpoint 0, the check starts again from a fresh challenge on
  // endpoint 1, whose nonce n1 ends up in the report, and endpoint 1 becomes current.
  ASSERT_TRUE(run(state->check_machine()));
  EXPECT_EQ(state->transport().machine_ticket(), "ticket-1");
  EXPECT_EQ(state->endpoint_pool().current_base_url(), service_.base_url(1));
  auto report = ts::parse_body<pb::ReportMachineRequest>(service_.requests(1)[1]);
  ASSERT_TRUE(report);
  EXPECT_EQ(report->machine_report().nonce(), "n1");
  EXPECT_EQ(report->machine_report().launcher_version(), "2.0.4");

  // An empty nonce: nothing reported, the ticket removed.
  ASSERT_TRUE(run(state->check_machine()));
  EXPECT_EQ(state->transport().machine_ticket(), std::nullopt);
  // A verdict-less answer removes it too; a refusal stops with App and changes nothing.
  state->transport().set_machine_ticket("kept");
  ASSERT_TRUE(run(state->check_machine()));
  EXPECT_EQ(state->transport().machine_ticket(), std::nullopt);
  state->transport().set_machine_ticket("kept");
  auto refused = run(state->check_machine());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), CoreError::app("permission_denied", "machine refused"));
  EXPECT_EQ(state->transport().machine_ticket(), "kept");
  // Four checks built the identity once, so later checks reuse it.
  EXPECT_EQ(identity->builds, 1);
}

TEST_F(CoreStateFixture, ProbePicksTheFastestHealthyEndpointAndKeepsListOrder) {
  for (int i = 0; i < 4; ++i) service_.add_endpoint();
  pb::ListProfilesResponse listed;
  // The slower healthy endpoint answers only 250 ms after the faster one (twice, with its
  // duplicate) has been asked and answered at once; the too slow one answers after the probe.
  const auto slower = std::make_shared<ts::ReplyGate>();
  const auto after_probe = std::make_shared<ts::ReplyGate>();
  service_.script(0, "POST", ts::connect_path("ListProfiles"),
                  {ts::reply_with(listed).held_by(slower)});
  service_.script(1, "POST", ts::connect_path("ListProfiles"), {ts::reply_with(listed)});
  service_.script(2, "POST", ts::connect_path("ListProfiles"),
                  {ts::connect_error(401, "unauthenticated")});
  service_.script(3, "POST", ts::connect_path("ListProfiles"),
                  {ts::reply_with(listed).held_by(after_probe)});
  // Endpoint 1 appears twice, as e1 and dup, so the probe has five entries but only four servers.
  auto state = make_state({endpoint(0), endpoint(1), endpoint(2), endpoint(3), endpoint(1, "dup")});

  // Releases endpoint 0's reply 250 ms after both requests to endpoint 1 have arrived, so e0 is
  // healthy but measurably slower.
  std::thread opener([&] {
    EXPECT_TRUE(ts::eventually([&] { return service_.requests(1).size() >= 2; }));
    std::this_thread::sleep_for(250ms);
    slower->open();
  });
  auto results = run(probe_endpoints(*state));
  opener.join();
  // Endpoint 3 is released only after the probe has returned, so its held reply can finish.
  after_probe->open();
  ASSERT_EQ(results.size(), 5u);
  std::vector<std::string> ids;
  for (const auto& r : results) ids.push_back(r.id);
  // Results follow configuration order, not speed.
  EXPECT_THAT(ids, ElementsAre("e0", "e1", "e2", "e3", "dup"));
  EXPECT_TRUE(results[0].healthy);
  EXPECT_GE(*results[0].latency_ms, 250u);
  // The fastest healthy endpoint becomes current, and every entry sharing its base URL is marked
  // current.
  EXPECT_TRUE(results[1].healthy && results[1].is_current && results[4].is_current);
  EXPECT_FALSE(results[0].is_current);
  EXPECT_FALSE(results[2].healthy);  // answered, but with an error
  EXPECT_FALSE(results[3].healthy);  // too slow
  EXPECT_EQ(results[3].latency_ms, std::nullopt);
  EXPECT_EQ(state->endpoint_pool().current_base_url(), service_.base_url(1));

  // The JSON uses camelCase keys and null for a missing latency.
  const auto json = endpoint_health_json({results[2]});
  EXPECT_EQ(json.dump(), R"([{"id":"e2","baseUrl":")" + service_.base_url(2) +
                             R"(","healthy":false,"latencyMs":null,"isCurrent":false}])");
}

// When no endpoint is healthy the current URL stays as set, and an empty configuration yields no
// results.
TEST_F(CoreStateFixture, ProbeWithNothingHealthyChangesNothing) {
  auto state = make_state({{"dead", kRefused}});
  state->endpoint_pool().set_current_base_url(kRefused);
  auto results = run(probe_endpoints(*state));
  ASSERT_EQ(results.size(), 1u);
  EXPECT_FALSE(results[0].healthy || results[0].is_current);
  EXPECT_EQ(state->endpoint_pool().current_base_url(), kRefused);
  EXPECT_TRUE(run(probe_endpoints(*make_state({}))).empty());
}

TEST_F(CoreStateFixture, SavedEndpointListReachesSettingsButNotThePool) {
  service_.add_endpoint();
  auto state = make_state({endpoint(0)});
  // endpoints_set stores the list, empty entries included, in the state and in config.json, while
  // the pool keeps the endpoints it was built with.
  EXPECT_TRUE(endpoints_set(*state, {{"x", "https://x.example"}, {"", ""}}));
  EXPECT_EQ(state->configured_endpoints(),
            (std::vector<EndpointConfig>{{"x", "https://x.example"}, {"", ""}}));
  EXPECT_EQ(load_client_config(temp_.path() / "config.json")->endpoints.size(), 2u);
  EXPECT_EQ(state->endpoint_pool().endpoints(), (std::vector<EndpointConfig>{endpoint(0)}));
}

}  // namespace
}  // namespace tessaron::core
