/*
 * Probes every configured endpoint at once with a timed ListProfiles call, and makes the fastest
 * healthy one the pool's current base URL. It returns each endpoint's health in configuration
 * order. Probes run as detached coroutines and report through a channel sized for all of them, so
 * no send ever waits. The file also turns a health list into JSON and saves a new endpoint list
 * through the settings.
 */
#include "tessaron/core/state/endpoint_commands.hpp"

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <limits>

#include "tessaron/core/service/rpc.hpp"

namespace tessaron::core {
namespace {

namespace asio = boost::asio;
using Results =
    asio::experimental::concurrent_channel<void(boost::system::error_code, EndpointHealth)>;

// One ListProfiles call under the time-out; healthy when it succeeded in time.
asio::awaitable<void> probe_one(HttpTransport transport, EndpointConfig endpoint,
                                std::chrono::nanoseconds timeout,
                                std::shared_ptr<Results> results) {
  const auto start = std::chrono::steady_clock::now();
  CancellationToken cancel;
  // When the timer fires with no error, it cancels the token and so cuts the call short.
  asio::steady_timer deadline(co_await asio::this_coro::executor, timeout);
  deadline.async_wait([cancel](boost::system::error_code ec) {
    if (!ec) cancel.cancel();
  });
  auto outcome = co_await rpc_list_profiles(transport, endpoint.base_url, cancel);
  // Stops the timer so it can't cancel a token after the call has ended.
  deadline.cancel();
  const auto elapsed = std::chrono::steady_clock::now() - start;

  EndpointHealth health;
  health.id = std::move(endpoint.id);
  health.base_url = std::move(endpoint.base_url);
  // A call must both succeed and finish within the time-out. One that succeeds just after the
  // deadline still counts as unhealthy.
  if (outcome && elapsed <= timeout) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
    health.healthy = true;
    // Clamped so that a huge latency can't wrap around in the uint32 field.
    health.latency_ms = static_cast<std::uint32_t>(
        std::min<std::int64_t>(ms, std::numeric_limits<std::uint32_t>::max()));
  }
  co_await results->async_send(boost::system::error_code{}, std::move(health), asio::use_awaitable);
}

}  // namespace

asio::awaitable<std::vector<EndpointHealth>> probe_endpoints(CoreState& state,
                                                             std::chrono::nanoseconds timeout) {
  EndpointPool& pool = state.endpoint_pool();
  const std::vector<EndpointConfig> endpoints = pool.endpoints();
  auto executor = co_await asio::this_coro::executor;
  // Capacity equals the endpoint count, so every probe's send completes without a receiver
  // waiting.
  auto results = std::make_shared<Results>(executor, endpoints.size());
  for (const EndpointConfig& endpoint : endpoints) {
    asio::co_spawn(executor, probe_one(pool.transport(), endpoint, timeout, results),
                   asio::detached);
  }

  // In the order the probes finish: among equal latencies the first to finish wins.
  std::vector<EndpointHealth> finished;
  const EndpointHealth* best = nullptr;
  finished.reserve(endpoints.size());
  for (std::size_t i = 0; i < endpoints.size(); ++i) {
    // Receives exactly one result per endpoint, since each probe sends once.
    finished.push_back(co_await results->async_receive(asio::use_awaitable));
  }
  for (const EndpointHealth& h : finished) {
    // A strict "<" keeps the earlier finisher on ties. Only healthy entries are compared, and
    // those always have latency_ms set.
    if (h.healthy && (!best || *h.latency_ms < *best->latency_ms)) best = &h;
  }
  // The URL is copied out before sorting, because the sort moves entries and would leave best
  // pointing at a different one.
  const std::optional<std::string> best_url =
      best ? std::optional<std::string>(best->base_url) : std::nullopt;
  // If no endpoint is healthy, the pool's current URL is left unchanged.
  if (best_url) pool.set_current_base_url(*best_url);

  // Maps a result back to its configuration index by id.
  const auto position = [&endpoints](const EndpointHealth& h) {
    auto it = std::find_if(endpoints.begin(), endpoints.end(),
                           [&h](const EndpointConfig& e) { return e.id == h.id; });
    return static_cast<std::size_t>(it - endpoints.begin());
  };
  // The sort is stable, so entries with equal positions keep their finishing order.
  std::stable_sort(
      finished.begin(), finished.end(),
      [&](const EndpointHealth& a, const EndpointHealth& b) { return position(a) < position(b); });
  // Matching is by base URL, so every entry that shares the best URL is marked current.
  for (EndpointHealth& h : finished) h.is_current = best_url && h.base_url == *best_url;
  co_return finished;
}

nlohmann::ordered_json endpoint_health_json(const std::vector<EndpointHealth>& results) {
  auto out = nlohmann::ordered_json::array();
  for (const EndpointHealth& h : results) {
    nlohmann::ordered_json entry;
    entry["id"] = h.id;
    entry["baseUrl"] = h.base_url;
    entry["healthy"] = h.healthy;
    // Unhealthy entries carry a JSON null latency.
    entry["latencyMs"] = h.latency_ms ? nlohmann::ordered_json(*h.latency_ms) : nullptr;
    entry["isCurrent"] = h.is_current;
    out.push_back(std::move(entry));
  }
  return out;
}

Result<void> endpoints_set(CoreState& state, std::vector<EndpointConfig> endpoints) {
  return state.config().save_endpoints(std::move(endpoints));
}

}  // namespace tessaron::core
