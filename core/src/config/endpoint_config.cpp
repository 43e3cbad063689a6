/*
 * Provides reader helpers shared by the configuration parsers: an endpoint record whose id and
 * baseUrl are both required, a list of endpoints, and a list of strings. The list readers clear
 * their output first. A failed read therefore leaves only the elements read before the fault.
 */
#include "tessaron/core/config/endpoint_config.hpp"

namespace tessaron::core {
namespace {

// Stores a parsed value into `out`, or passes the reader's message on.
template <class T>
json::Status store(json::Parsed<T> value, T& out) {
  if (!value) return std::unexpected(std::move(value.error()));
  out = std::move(*value);
  return {};
}

}  // namespace

json::Status read_endpoint_config(json::Reader& reader, EndpointConfig& out) {
  return reader.record("EndpointConfig", {{"id", true}, {"baseUrl", true}},
                       [&](std::size_t field) -> json::Status {
                         // Index 0 selects id and index 1 selects baseUrl, matching the field list
                         // order.
                         return store(reader.string(), field == 0 ? out.id : out.base_url);
                       });
}

json::Status read_endpoint_configs(json::Reader& reader, std::vector<EndpointConfig>& out) {
  out.clear();
  return reader.array([&]() -> json::Status {
    EndpointConfig endpoint;
    if (auto s = read_endpoint_config(reader, endpoint); !s) return s;
    out.push_back(std::move(endpoint));
    return {};
  });
}

json::Status read_strings(json::Reader& reader, std::vector<std::string>& out) {
  out.clear();
  return reader.array([&]() -> json::Status {
    auto s = reader.string();
    if (!s) return std::unexpected(std::move(s.error()));
    out.push_back(std::move(*s));
    return {};
  });
}

}  // namespace tessaron::core
