// The user's settings file config.json: the record ClientConfig, how the file is read (strict,
// with the reader's positioned messages) and the exact form in which it is written. A save
// replaces the file only by renaming a fully written and flushed temporary file, so the file
// holds either the old or the new text, also after a power cut.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tessaron/core/config/endpoint_config.hpp"
#include "tessaron/core/base/error.hpp"
#include "tessaron/core/base/json_reader.hpp"

namespace tessaron::core {

// The account of the last sign-in.
struct SelectedAccount {
  std::string endpoint_id;  // `endpointId`
  std::string uuid;
  std::string name;
  friend bool operator==(const SelectedAccount&, const SelectedAccount&) = default;
};

// The chosen options of a build: feature group -> option ids, groups in ascending byte order.
struct FeatureSelection {
  std::map<std::string, std::vector<std::string>> selected;
  friend bool operator==(const FeatureSelection&, const FeatureSelection&) = default;
};

struct BuildSettings {
  std::optional<std::uint32_t> max_memory_mb;  // `maxMemoryMb`; none: the default memory
  FeatureSelection feature_selection;          // `featureSelection`
  friend bool operator==(const BuildSettings&, const BuildSettings&) = default;
};

struct ClientConfig {
  std::uint32_t schema_version = 1;
  std::vector<EndpointConfig> endpoints;
  std::string server_public_key_hex;
  std::vector<std::string> trusted_public_keys_hex;  // read, never written
  std::string hwid_salt_hex;                         // read, never written
  std::filesystem::path install_dir;
  std::optional<std::filesystem::path> game_dir;
  std::optional<SelectedAccount> selected_account;
  std::optional<std::string> selected_profile;
  std::vector<std::string> jvm_tuning;
  std::uint32_t default_memory_mb = 4096;
  std::map<std::string, BuildSettings> build_settings;  // build id -> its settings
  std::optional<std::string> stale_update;
  bool game_console = false;
  friend bool operator==(const ClientConfig&, const ClientConfig&) = default;
};

// Reads the text of config.json; the error is the reader's message with its position.
[[nodiscard]] json::Parsed<ClientConfig> parse_client_config(std::string_view text);

// Reads a feature selection as config.json keeps it: {"selected": {address: [ids]}} ("selected"
// may be missing, given twice it is refused), or a sequence whose one element is that map.
[[nodiscard]] json::Parsed<FeatureSelection> parse_feature_selection(std::string_view text);

// Config "read {path}: {error}" when the file cannot be read or is not UTF-8;
// Config "parse: {error}" when its text is refused.
[[nodiscard]] Result<ClientConfig> load_client_config(const std::filesystem::path& path);

// The text that save_client_config writes (2-space indent, 12 keys, no final line break);
// fails with "path contains invalid UTF-8 characters" when a path is not UTF-8.
[[nodiscard]] Result<std::string> client_config_text(const ClientConfig& config);

// Creates missing folders, writes `<stem>.json.<pid>.tmp` beside `path` exclusively, flushes
// it, renames it over `path` and flushes the folder. Errors are Config with the system's
// message; the old file survives every failure. Saves of one process run one at a time.
[[nodiscard]] Result<void> save_client_config(const ClientConfig& config,
                                              const std::filesystem::path& path);

}  // namespace tessaron::core
