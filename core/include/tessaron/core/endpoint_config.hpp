// One server endpoint of the configuration: an id and the base URL of the service there
// (JSON keys "id" and "baseUrl").
#pragma once

#include <string>

namespace tessaron::core {

struct EndpointConfig {
  std::string id;
  std::string base_url;
  friend bool operator==(const EndpointConfig&, const EndpointConfig&) = default;
};

}  // namespace tessaron::core
