// Folding pings into player counts: which builds have a server, the distinct addresses in byte
// order, the numbers per build and the wrapping total, the JSON answer, and pings run together.
#include "tessaron/core/status/player_counts.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <limits>

namespace tessaron::core::status {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// Makes a summary with only the name and server address set; other fields keep their defaults.
proto::ProfileSummary build(std::string name, std::string address) {
  proto::ProfileSummary summary;
  summary.name = std::move(name);
  summary.server_address = std::move(address);
  return summary;
}

TEST(PlayerCounts, KeepsBuildsWithAnAddressTrimmedInTheServicesOrder) {
  const std::vector<proto::ProfileSummary> builds = {
      build("a", " play.example:25566\t"), build("blank", ""),      build("spaces", " \t\n"),
      build("nbsp", "\u00A0\u2003"),       build("b", "b.example"), build("c", "\u3000c.example"),
  };
  // Leading and trailing whitespace is trimmed, including U+00A0, U+2003 and U+3000; builds left
  // with an empty address are dropped and the rest keep their input order.
  EXPECT_EQ(keep_builds_with_server(builds),
            (std::vector<BuildServer>{
                {"a", "play.example:25566"}, {"b", "b.example"}, {"c", "c.example"}}));
}

TEST(PlayerCounts, AddressesAreSortedByTheirBytesAndEqualBytesOnlyAreOne) {
  const std::vector<BuildServer> servers = {
      {"1", "play.example"},
      {"2", "b"},
      {"3", "play.example:25565"},
      {"4", "Play.example"},
      {"5", "b"},
      {"6", "\xC3\xA9t\xC3\xA9"},
      {"7", "z"},
      {"8", "play.example"},
  };
  // Sorting compares raw bytes: 'P' (0x50) before 'b' (0x62) before 'p', and a first byte 0xC3
  // after 'z' (0x7A). Only identical bytes merge, so "Play.example" and "play.example:25565" stay
  // apart from "play.example".
  EXPECT_EQ(collect_server_addresses(servers),
            (std::vector<std::string>{"Play.example", "b", "play.example", "play.example:25565",
                                      "z", "\xC3\xA9t\xC3\xA9"}));
}

TEST(PlayerCounts, PerBuildHoldsAnsweredServersAndTheTotalCountsEachAddressOnce) {
  const std::vector<BuildServer> servers = {
      {"alpha", "a:1"}, {"beta", "a:1"}, {"gamma", "silent"},
      {"delta", "b"},   {"alpha", "c"},  {"epsilon", "b"},
  };
  const std::vector<PingResult> results = {
      {"a:1", ServerPlayers{5, 100}},
      {"b", ServerPlayers{-1, 100}},
      {"c", ServerPlayers{7, 8}},
      {"silent", std::nullopt},
  };
  // Results are matched by address. Total online is 5 + (-1) + 7 = 11 and max 100 + 100 + 8 = 208,
  // since a:1 and b are each summed once though two builds name them; -1 is added as it stands.
  const auto counts = fold_player_counts(servers, results);
  ASSERT_TRUE(counts);
  EXPECT_EQ(
      counts->per_build,
      (std::map<std::string, ServerPlayers>{
          {"alpha", {7, 8}}, {"beta", {5, 100}}, {"delta", {-1, 100}}, {"epsilon", {-1, 100}}}))
      << "the later alpha wins; the silent server's build has no entry";
  EXPECT_EQ(counts->total, (ServerPlayers{11, 208}));

  // With no address answering, or no results at all, there are no counts.
  EXPECT_EQ(fold_player_counts(servers, {{"a:1", std::nullopt}, {"b", std::nullopt}}),
            std::nullopt);
  EXPECT_EQ(fold_player_counts(servers, {}), std::nullopt);
}

TEST(PlayerCounts, TheTotalWrapsAroundLikeTwosComplement) {
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  const std::vector<BuildServer> servers = {{"x", "x"}, {"y", "y"}, {"z", "z"}};
  const auto counts =
      fold_player_counts(servers, std::vector<PingResult>{{"x", ServerPlayers{kMax, kMin}},
                                                          {"y", ServerPlayers{1, -1}},
                                                          {"z", ServerPlayers{2, 0}}});
  ASSERT_TRUE(counts);
  // Online: kMax + 1 wraps to kMin, then + 2 gives kMin + 2. Max: kMin - 1 wraps to kMax, then +
  // 0.
  EXPECT_EQ(counts->total, (ServerPlayers{kMin + 2, kMax}));
}

TEST(PlayerCounts, AnswersCompactJsonOrNull) {
  EXPECT_EQ(serialize_player_counts(std::nullopt).dump(), "null");
  PlayerCounts counts;
  counts.per_build = {{"dusk", {5, 100}}, {"\xD0\xBC\xD0\xB8\xD1\x80", {-1, 0}}};
  counts.total = {4, 100};
  EXPECT_EQ(serialize_player_counts(counts).dump(),
            "{\"perBuild\":{\"dusk\":{\"online\":5,\"max\":100},\"\xD0\xBC\xD0\xB8\xD1\x80\":"
            "{\"online\":-1,\"max\":0}},\"total\":{\"online\":4,\"max\":100}}");
  EXPECT_EQ(serialize_player_counts(PlayerCounts{}).dump(),
            R"({"perBuild":{},"total":{"online":0,"max":0}})");
}

// Every fake ping waits longer the earlier its address is, so they finish in reverse order.
asio::awaitable<PingResult> slow_ping(std::string address, std::size_t count) {
  // The address is the index as decimal text; with count 25, index 0 waits 250 ms and index 24
  // waits 10 ms. Every index divisible by 3 throws after its wait.
  const std::size_t index = static_cast<std::size_t>(std::stoul(address));
  asio::steady_timer timer(co_await asio::this_coro::executor, (count - index) * 10ms);
  co_await timer.async_wait(asio::use_awaitable);
  if (index % 3 == 0) throw std::runtime_error("a ping that fails badly");
  co_return PingResult{address, ServerPlayers{static_cast<std::int64_t>(index), 0}};
}

TEST(PlayerCounts, AllPingsRunTogetherAndComeBackInTheAddressesOrder) {
  constexpr std::size_t kCount = 25;
  std::vector<std::string> addresses;
  for (std::size_t i = 0; i < kCount; ++i) addresses.push_back(std::to_string(i));
  asio::io_context io;
  const auto began = std::chrono::steady_clock::now();
  // The throwing pings must come back as results without players rather than end ping_all, as the
  // expected values below show.
  auto results = asio::co_spawn(
      io,
      ping_all(addresses,
               [](std::string address) { return slow_ping(std::move(address), kCount); }),
      asio::use_future);
  // One thread runs everything, so the speed comes from the waits overlapping; the longest single
  // wait is 250 ms.
  io.run();
  const auto elapsed = std::chrono::steady_clock::now() - began;
  const std::vector<PingResult> got = results.get();
  ASSERT_EQ(got.size(), kCount);
  for (std::size_t i = 0; i < kCount; ++i) {
    EXPECT_EQ(got[i].address, addresses[i]);
    const auto expected =
        i % 3 == 0 ? std::nullopt : std::optional(ServerPlayers{static_cast<std::int64_t>(i), 0});
    EXPECT_EQ(got[i].players, expected) << i;
  }
  // One after another they would take 25 * 26 / 2 * 10 ms = 3.25 s.
  EXPECT_LT(elapsed, 1s);
}

}  // namespace
}  // namespace tessaron::core::status
