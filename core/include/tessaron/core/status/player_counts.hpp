// The live player numbers of the builds the service offers: each build's game server pinged
// once per distinct address, all at once, folded into the numbers of every build whose server
// answered and the total over the distinct servers that answered. Nothing is kept between calls.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <expected>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "tessaron/core/service/proto/service_messages.hpp"
#include "tessaron/core/status/server_ping.hpp"

namespace tessaron::core {
class CoreState;
}

namespace tessaron::core::status {

// A listed build with a game server: its name and its trimmed address.
struct BuildServer {
  std::string build;
  std::string address;
  friend bool operator==(const BuildServer&, const BuildServer&) = default;
};

struct PlayerCounts {
  // By build name; a build whose server did not answer has no entry.
  std::map<std::string, ServerPlayers> per_build;
  // Over the distinct addresses that answered, in wrapping 64-bit sums.
  ServerPlayers total;
  friend bool operator==(const PlayerCounts&, const PlayerCounts&) = default;
};

// The builds whose server address is not blank, in the service's order, addresses trimmed of
// Unicode white space.
[[nodiscard]] std::vector<BuildServer> keep_builds_with_server(
    const std::vector<proto::ProfileSummary>& builds);

// The addresses in byte order, each once (equal bytes only: no case folding, no default port).
[[nodiscard]] std::vector<std::string> collect_server_addresses(
    const std::vector<BuildServer>& servers);

// The counts of the answered pings; none when no ping answered. A later build of the same name
// replaces an earlier one.
[[nodiscard]] std::optional<PlayerCounts> fold_player_counts(
    const std::vector<BuildServer>& servers, const std::vector<PingResult>& results);

// {"perBuild":{name:{"online","max"},...},"total":{"online","max"}}, or null for none.
[[nodiscard]] nlohmann::ordered_json serialize_player_counts(
    const std::optional<PlayerCounts>& counts);

// One ping of one address.
using Pinger = std::function<boost::asio::awaitable<PingResult>(std::string address)>;

// ping_server_players with these lookups.
[[nodiscard]] Pinger server_pinger(const LookupPool& lookups);

// Starts one ping per address together and waits for all; the results in the addresses' order.
[[nodiscard]] boost::asio::awaitable<std::vector<PingResult>> ping_all(
    std::vector<std::string> addresses, Pinger ping);

// The command: the service's builds, the pings, the JSON answer. A failure of the build list
// is logged under "list profiles" and answered with the player's sentence; nothing is pinged.
[[nodiscard]] boost::asio::awaitable<std::expected<nlohmann::ordered_json, std::string>>
player_counts(CoreState& core, Pinger ping);

}  // namespace tessaron::core::status
