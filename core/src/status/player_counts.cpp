/*
 * Gathers player counts for the builds that name a game server. It lists the builds, keeps those
 * with a non-blank address, and pings each distinct address once, all at the same time. The
 * answers are then folded into per-build counts and a total, and returned as JSON. The result is
 * null when no build has a server or no server answered. A failed build list becomes an error
 * string. Each ping reports its index through a channel, so results line up with addresses
 * whatever order they finish in.
 */
#include "tessaron/core/status/player_counts.hpp"

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstdint>

#include "tessaron/core/base/error.hpp"
#include "tessaron/core/base/utf8.hpp"
#include "tessaron/core/state/core_state.hpp"

namespace tessaron::core::status {
namespace {

namespace asio = boost::asio;
using Json = nlohmann::ordered_json;
using Finished = asio::experimental::concurrent_channel<void(boost::system::error_code, std::size_t,
                                                             PingResult)>;

// Passed to report_command_error when the build list can't be fetched.
constexpr std::string_view kContext = "list profiles";

// Two's-complement sums that wrap on overflow, without the undefined signed overflow.
std::int64_t wrapping_add(std::int64_t a, std::int64_t b) {
  // For example, INT64_MAX plus 1 wraps to INT64_MIN.
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) + static_cast<std::uint64_t>(b));
}

Json players_json(const ServerPlayers& players) {
  Json out = Json::object();
  out["online"] = players.online;
  out["max"] = players.max;
  return out;
}

asio::awaitable<void> ping_one(Pinger ping, std::string address, std::size_t index,
                               std::shared_ptr<Finished> finished) {
  // Preset to "no players", so a ping that throws still sends a result and the receive loop can't
  // hang.
  PingResult result{address, std::nullopt};
  try {
    result = co_await ping(std::move(address));
  } catch (...) {
    // A ping never fails; whatever escapes one counts as no answer.
  }
  (void)finished->try_send(boost::system::error_code{}, index, std::move(result));
}

}  // namespace

std::vector<BuildServer> keep_builds_with_server(const std::vector<proto::ProfileSummary>& builds) {
  std::vector<BuildServer> out;
  for (const proto::ProfileSummary& build : builds) {
    // The build keeps the trimmed address, so addresses that differ only in surrounding spaces
    // match later.
    const std::string_view address = utf8::trim(build.server_address);
    if (address.empty()) continue;
    out.push_back({build.name, std::string(address)});
  }
  return out;
}

std::vector<std::string> collect_server_addresses(const std::vector<BuildServer>& servers) {
  std::vector<std::string> addresses;
  addresses.reserve(servers.size());
  for (const BuildServer& server : servers) addresses.push_back(server.address);
  // std::string compares as unsigned bytes (char_traits<char>::compare is memcmp).
  std::sort(addresses.begin(), addresses.end());
  // Duplicates are removed here, so a server shared by several builds is pinged only once.
  addresses.erase(std::unique(addresses.begin(), addresses.end()), addresses.end());
  return addresses;
}

std::optional<PlayerCounts> fold_player_counts(const std::vector<BuildServer>& servers,
                                               const std::vector<PingResult>& results) {
  std::map<std::string, ServerPlayers> answered;
  for (const PingResult& result : results) {
    // A later answer for the same address replaces an earlier one.
    if (result.players) answered.insert_or_assign(result.address, *result.players);
  }
  // When no server answered, the result is nullopt, which serializes to JSON null.
  if (answered.empty()) return std::nullopt;
  PlayerCounts counts;
  for (const BuildServer& server : servers) {
    const auto found = answered.find(server.address);
    // A build whose server didn't answer is left out of per_build. A build name that appears twice
    // keeps the last one.
    if (found != answered.end()) counts.per_build.insert_or_assign(server.build, found->second);
  }
  // The total sums answered addresses, not builds. If builds A and B share one server with 10
  // players online, each build shows 10 and the total is also 10.
  for (const auto& [address, players] : answered) {
    counts.total.online = wrapping_add(counts.total.online, players.online);
    counts.total.max = wrapping_add(counts.total.max, players.max);
  }
  return counts;
}

Json serialize_player_counts(const std::optional<PlayerCounts>& counts) {
  if (!counts) return Json(nullptr);
  Json per_build = Json::object();
  for (const auto& [build, players] : counts->per_build) per_build[build] = players_json(players);
  Json out = Json::object();
  out["perBuild"] = std::move(per_build);
  out["total"] = players_json(counts->total);
  return out;
}

Pinger server_pinger(const LookupPool& lookups) {
  // Captures lookups by reference, so the LookupPool must outlive every use of the returned
  // pinger.
  return
      [&lookups](std::string address) { return ping_server_players(std::move(address), lookups); };
}

asio::awaitable<std::vector<PingResult>> ping_all(std::vector<std::string> addresses, Pinger ping) {
  const auto executor = co_await asio::this_coro::executor;
  // The pings are waited on together and run one step at a time, like parts of one task.
  const auto together = asio::make_strand(executor);
  // Capacity equals the address count, so try_send in ping_one always has room.
  auto finished = std::make_shared<Finished>(executor, addresses.size());
  for (std::size_t i = 0; i < addresses.size(); ++i) {
    asio::co_spawn(together, ping_one(ping, addresses[i], i, finished), asio::detached);
  }
  // Results are pre-sized so that each arrives straight into its own index.
  std::vector<PingResult> results(addresses.size());
  for (std::size_t n = 0; n < addresses.size(); ++n) {
    auto [index, result] = co_await finished->async_receive(asio::use_awaitable);
    results[index] = std::move(result);
  }
  co_return results;
}

asio::awaitable<std::expected<Json, std::string>> player_counts(CoreState& core, Pinger ping) {
  auto builds = co_await core.list_profiles();
  if (!builds) co_return std::unexpected(report_command_error(kContext, std::move(builds.error())));
  const std::vector<BuildServer> servers = keep_builds_with_server(*builds);
  // Returns null without pinging anything when no build names a server.
  if (servers.empty()) co_return Json(nullptr);
  const std::vector<PingResult> results =
      co_await ping_all(collect_server_addresses(servers), std::move(ping));
  co_return serialize_player_counts(fold_player_counts(servers, results));
}

}  // namespace tessaron::core::status
