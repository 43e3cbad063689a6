// One endpoint of the service as the configuration block and config.json name it: an id the
// settings refer to and the base URL under which the service's paths are appended.
#pragma once

#include <string>
#include <vector>

#include "tessaron/core/base/json_reader.hpp"

namespace tessaron::core {

struct EndpointConfig {
  std::string id;
  std::string base_url;  // JSON key `baseUrl`
  friend bool operator==(const EndpointConfig&, const EndpointConfig&) = default;
};

// Reads one `struct EndpointConfig`: both keys required, their content not checked.
[[nodiscard]] json::Status read_endpoint_config(json::Reader& reader, EndpointConfig& out);
// Reads an array of them.
[[nodiscard]] json::Status read_endpoint_configs(json::Reader& reader,
                                                 std::vector<EndpointConfig>& out);
// Reads an array of strings.
[[nodiscard]] json::Status read_strings(json::Reader& reader, std::vector<std::string>& out);

}  // namespace tessaron::core
