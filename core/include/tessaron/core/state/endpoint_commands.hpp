// The bodies of the two endpoint commands: the probe that measures every endpoint at once and
// makes the fastest healthy one current, and the saving of a new endpoint list.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "tessaron/core/state/core_state.hpp"

namespace tessaron::core {

struct EndpointHealth {
  std::string id;
  std::string base_url;
  bool healthy = false;
  std::optional<std::uint32_t> latency_ms;  // none when not healthy
  bool is_current = false;
  friend bool operator==(const EndpointHealth&, const EndpointHealth&) = default;
};

inline constexpr std::chrono::milliseconds kProbeTimeout{1500};

// One ListProfiles call per endpoint of the pool, all at once, each under `timeout`; the
// fastest healthy endpoint (the first to finish among equals) becomes the current base URL.
// Answers the results in the pool's order. Never fails.
boost::asio::awaitable<std::vector<EndpointHealth>> probe_endpoints(
    CoreState& state, std::chrono::nanoseconds timeout = kProbeTimeout);

// [{"id", "baseUrl", "healthy", "latencyMs", "isCurrent"}, …] in that key order.
nlohmann::ordered_json endpoint_health_json(const std::vector<EndpointHealth>& results);

// Saves the list unchanged into the settings. The command reports a failure under the
// context "set endpoints".
[[nodiscard]] Result<void> endpoints_set(CoreState& state, std::vector<EndpointConfig> endpoints);

}  // namespace tessaron::core
