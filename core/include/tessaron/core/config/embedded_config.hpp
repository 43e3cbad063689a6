// The brand's configuration document: the service's endpoints, the keys the launcher trusts,
// the folder's storage name and the brand object. Every consumer parses the configuration
// text anew (baked_config_text in the app); nothing keeps a parsed copy.
#pragma once

#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "tessaron/core/config/endpoint_config.hpp"

namespace tessaron::core {

struct EmbeddedConfig {
  std::vector<EndpointConfig> endpoints;             // required
  std::string server_public_key_hex;                 // `serverPublicKeyHex`
  std::vector<std::string> trusted_public_keys_hex;  // `trustedPublicKeysHex`
  std::string hwid_salt_hex;                         // `hwidSaltHex`, empty for none
  std::string storage_name;                          // `storageName`
  nlohmann::ordered_json branding;                   // any value, kept as written; null if absent
};

// Reads the whole text as an EmbeddedConfig; the error is the reader's message with position.
[[nodiscard]] std::expected<EmbeddedConfig, std::string> parse_embedded_config(
    std::string_view text);

}  // namespace tessaron::core
