// The player counts command against the test service's build list and scripted game servers:
// shared, repeated, blank and differently written addresses, a silent server and a closed port
// among them, builds of the same name, and a build list that cannot be had.
#include "tessaron/core/status/player_counts.hpp"

#include <gmock/gmock.h>

#include <atomic>

#include "service/integration/transport_fixture.hpp"
#include "sync/integration/sync_core.hpp"
#include "tessaron/api/v1/launcher.pb.h"
#include "tessaron/core/base/log.hpp"
#include "tessaron/core/state/core_state.hpp"
#include "tessaron/core/status/lookup_pool.hpp"
#include "tessaron/testing/closed_port.hpp"
#include "tessaron/testing/proto_reply.hpp"
#include "tessaron/testing/status_peer.hpp"
#include "tessaron/testing/temp_dir.hpp"
#include "tessaron/testing/test_signer.hpp"

namespace tessaron::core::status {
namespace {

namespace pb = ::tessaron::api::v1;

// Runs player_counts against a scripted service, whose endpoint 0 serves the build list, and a
// StatusPeer hosting scripted game servers on loopback. Pings go through the real
// ping_server_players, so the peer's connection counts reflect real traffic.
class PlayerCountsTest : public TransportFixture {
 protected:
  PlayerCountsTest() { service_.add_endpoint(); }

  std::shared_ptr<CoreState> make_state() {
    // The core state talks to endpoint 0 and checks signatures against the test signer's public
    // key.
    return sync_test_core(ioc_.get_executor(), temp_.path(), service_.base_url(0),
                          ts::TestSigner().public_hex());
  }

  void list_builds(const std::vector<std::pair<std::string, std::string>>& builds) {
    pb::ListProfilesResponse response;
    for (const auto& [name, address] : builds) {
      pb::ProfileSummary* summary = response.add_profiles();
      summary->set_name(name);
      summary->set_server_address(address);
    }
    // Calling this again replaces the build list that later runs see, as the second test does
    // between its runs.
    service_.script_connect(0, "ListProfiles", ts::reply_with(response));
  }

  // The real ping, counting the addresses it is asked for.
  Pinger counting_pinger() {
    return [this](std::string address) {
      ++pings_;
      return ping_server_players(std::move(address), lookups_);
    };
  }

  ts::TempDir temp_;
  LookupPool lookups_;
  ts::StatusPeer peer_;
  // Atomic, and read only after run has returned.
  std::atomic<int> pings_{0};
};

TEST_F(PlayerCountsTest, OnePingPerDistinctAddressAllAtOnceFoldedPerBuildAndInTheTotal) {
  const std::size_t a = peer_.add_server(ts::StatusReply::players(5, 100));
  const std::size_t b = peer_.add_server(ts::StatusReply::players(-1, 20));
  const std::size_t silent = peer_.add_server(ts::StatusReply::never_answer());
  const std::size_t d = peer_.add_server(ts::StatusReply::players(7, 8));
  const std::string a_by_name = "localhost:" + std::to_string(peer_.port(a));
  const ts::ClosedLoopbackPort closed_port;
  const std::string closed = "127.0.0.1:" + std::to_string(closed_port.port());
  // Addresses are trimmed before they are compared. So "gamma" and "gamma-again" share one ping of
  // b, while a_by_name is another spelling of a and gets its own ping. The blank and
  // whitespace-only addresses are never pinged.
  list_builds({
      {"alpha", peer_.address(a)},
      {"beta", peer_.address(a)},
      {"blank", ""},
      {"spaces", " \t "},
      {"gamma", "\t" + peer_.address(b) + "  "},
      {"quiet", peer_.address(silent)},
      {"refused", closed},
      {"alpha", peer_.address(d)},
      {"other-name", a_by_name},
      {"gamma-again", peer_.address(b)},
  });
  auto state = make_state();

  const auto began = std::chrono::steady_clock::now();
  auto answer = run(player_counts(*state, counting_pinger()));
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  ASSERT_TRUE(answer) << answer.error();
  // Two builds are named "alpha", and the later one, pinged at d, is the entry kept. Builds with
  // no address or no answer get no entry.
  EXPECT_EQ((*answer)["perBuild"],
            nlohmann::ordered_json::parse(R"({"alpha":{"online":7,"max":8},)"
                                          R"("beta":{"online":5,"max":100},)"
                                          R"("gamma":{"online":-1,"max":20},)"
                                          R"("gamma-again":{"online":-1,"max":20},)"
                                          R"("other-name":{"online":5,"max":100}})"));
  // a twice (two spellings), b once, d once; the silent server and the closed port add nothing.
  EXPECT_EQ((*answer)["total"].dump(), R"({"online":16,"max":228})");
  // Each distinct address is summed once, with a negative online taken as it is. Online is 5 + 5 -
  // 1 + 7 = 16 and max is 100 + 100 + 20 + 8 = 228. The answer holds only these two keys, in this
  // order.
  std::vector<std::string> keys;
  for (const auto& [key, value] : answer->items()) keys.push_back(key);
  EXPECT_THAT(keys, ::testing::ElementsAre("perBuild", "total"));

  EXPECT_EQ(pings_, 6) << "a, a by name, b, the silent one, the closed port, d";
  EXPECT_EQ(peer_.connections(a), 2u);
  EXPECT_EQ(peer_.connections(b), 1u);
  EXPECT_EQ(peer_.connections(silent), 1u);
  EXPECT_EQ(peer_.connections(d), 1u);
  // All six pings run at once, so the run lasts about one deadline rather than the sum of the slow
  // ones.
  EXPECT_GE(seconds, 2.95) << "the silent server is waited for until its deadline";
  EXPECT_LT(seconds, 6.0) << "and no longer (within twice the deadline, for a loaded machine)";
}

TEST_F(PlayerCountsTest, NoAddressOrNoAnswerIsNullAndNoAddressMeansNoPing) {
  list_builds({{"a", ""}, {"b", "  "}});
  auto state = make_state();
  auto none = run(player_counts(*state, counting_pinger()));
  ASSERT_TRUE(none) << none.error();
  // When no build has an answer, the whole result is JSON null rather than zero totals.
  EXPECT_EQ(none->dump(), "null");
  EXPECT_EQ(pings_, 0);

  list_builds({});
  auto empty = run(player_counts(*state, counting_pinger()));
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_EQ(empty->dump(), "null");
  EXPECT_EQ(pings_, 0);

  // A document whose players field is a number counts as no answer, like the closed port, yet both
  // are still pinged once.
  const std::size_t broken = peer_.add_server(ts::StatusReply::document(R"({"players":5})"));
  const ts::ClosedLoopbackPort closed_port;
  list_builds(
      {{"a", peer_.address(broken)}, {"b", "127.0.0.1:" + std::to_string(closed_port.port())}});
  auto unanswered = run(player_counts(*state, counting_pinger()));
  ASSERT_TRUE(unanswered) << unanswered.error();
  EXPECT_EQ(unanswered->dump(), "null");
  EXPECT_EQ(pings_, 2);
}

TEST_F(PlayerCountsTest, AFailedBuildListIsOneErrorLineAndThePlayersTextAndNoPing) {
  service_.script_connect(0, "ListProfiles", ts::connect_error(503, "unavailable", "maintenance"));
  auto state = make_state();
  log::CaptureScope capture("error");
  auto answer = run(player_counts(*state, counting_pinger()));
  ASSERT_FALSE(answer);
  // The service error becomes the user-facing text, and exactly one error record is logged under
  // the commands target, with the operation named before the message.
  EXPECT_EQ(answer.error(), user_error_text(CoreError::app("unavailable", "maintenance")));
  ASSERT_EQ(capture.records().size(), 1u);
  EXPECT_EQ(capture.records()[0].level, log::Level::Error);
  EXPECT_EQ(capture.records()[0].target, "tessaron_lib::commands");
  EXPECT_EQ(capture.records()[0].message, "list profiles: maintenance");
  EXPECT_EQ(pings_, 0);
}

}  // namespace
}  // namespace tessaron::core::status
