/*
 * Holds the configured service endpoints and the base URL last chosen, shared through an atomic
 * shared pointer so readers and the setter need no lock. failover_candidates orders the URLs to
 * try: the current one first, then the configured ones.
 */
#include "tessaron/core/service/endpoint.hpp"

#include <algorithm>

namespace tessaron::core {

EndpointPool::EndpointPool(std::vector<EndpointConfig> endpoints, HttpTransport transport)
    : endpoints_(std::move(endpoints)), transport_(std::move(transport)) {}

std::optional<std::string> EndpointPool::current_base_url() const {
  // An unset current URL is an empty pointer, reported as nullopt.
  const std::shared_ptr<const std::string> current = current_.load();
  if (!current) return std::nullopt;
  return *current;
}

void EndpointPool::set_current_base_url(std::string url) {
  current_.store(std::make_shared<const std::string>(std::move(url)));
}

// Returns the id of the first configured endpoint whose base URL equals `url` exactly.
std::optional<std::string> EndpointPool::endpoint_id_for_base_url(std::string_view url) const {
  for (const EndpointConfig& endpoint : endpoints_) {
    if (endpoint.base_url == url) return endpoint.id;
  }
  return std::nullopt;
}

// Skips duplicates, so the current URL is not tried twice. Example: current "b" with endpoints a,
// b gives [b, a].
std::vector<std::string> EndpointPool::failover_candidates() const {
  std::vector<std::string> candidates;
  if (auto current = current_base_url()) candidates.push_back(std::move(*current));
  for (const EndpointConfig& endpoint : endpoints_) {
    if (std::ranges::find(candidates, endpoint.base_url) == candidates.end()) {
      candidates.push_back(endpoint.base_url);
    }
  }
  return candidates;
}

}  // namespace tessaron::core
