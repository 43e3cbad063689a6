/*
 * Parses the configuration text baked into the launcher into an EmbeddedConfig, using the same
 * field-indexed json::Reader as the client configuration. Of the listed fields only endpoints is
 * required. Endpoints and trusted keys go through the shared list readers, and the remaining
 * strings go through a local helper. branding is kept as an arbitrary JSON value without any shape
 * check. Any field error becomes the document's error, and no partial config is returned.
 */
#include "tessaron/core/config/embedded_config.hpp"

namespace tessaron::core {

std::expected<EmbeddedConfig, std::string> parse_embedded_config(std::string_view text) {
  return json::read_document<EmbeddedConfig>(
      text, [](json::Reader& reader) -> json::Parsed<EmbeddedConfig> {
        EmbeddedConfig config;
        // Moves the parsed string into its target, or passes the reader's message on unchanged.
        auto text_field = [&](std::string& out) -> json::Status {
          auto s = reader.string();
          if (!s) return std::unexpected(std::move(s.error()));
          out = std::move(*s);
          return {};
        };
        auto status =
            reader.record("EmbeddedConfig",
                          {{"endpoints", true},
                           {"serverPublicKeyHex"},
                           {"trustedPublicKeysHex"},
                           {"hwidSaltHex"},
                           {"storageName"},
                           {"branding"}},
                          [&](std::size_t field) -> json::Status {
                            // Cases follow the order of the field list. The default case is index
                            // 5, branding.
                            switch (field) {
                              case 0:
                                return read_endpoint_configs(reader, config.endpoints);
                              case 1:
                                return text_field(config.server_public_key_hex);
                              case 2:
                                return read_strings(reader, config.trusted_public_keys_hex);
                              case 3:
                                return text_field(config.hwid_salt_hex);
                              case 4:
                                return text_field(config.storage_name);
                              default: {
                                auto value = reader.any();
                                if (!value) return std::unexpected(std::move(value.error()));
                                config.branding = std::move(*value);
                                return {};
                              }
                            }
                          });
        if (!status) return std::unexpected(std::move(status.error()));
        return config;
      });
}

}  // namespace tessaron::core
