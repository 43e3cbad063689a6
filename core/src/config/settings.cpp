/*
 * Holds the client configuration as an immutable shared snapshot that readers take through
 * config_snapshot and that setters replace copy-on-write. Each setter copies the current snapshot
 * under setter_mutex_, applies its change, and saves the copy to the config file. Only after a
 * successful save does it publish the copy, so a failed save leaves the in-memory settings
 * unchanged. The mutex keeps concurrent setters from losing each other's changes.
 */
#include "tessaron/core/config/settings.hpp"

#include <algorithm>

namespace tessaron::core {

SettingsSnapshot::SettingsSnapshot(std::filesystem::path config_file, ClientConfig initial)
    : config_file_(std::move(config_file)),
      snapshot_(std::make_shared<const ClientConfig>(std::move(initial))) {}

BuildSettings SettingsSnapshot::build_settings_of(std::string_view build_id) const {
  auto config = config_snapshot();
  auto it = config->build_settings.find(std::string(build_id));
  // An unknown build gets default BuildSettings, returned by value.
  return it == config->build_settings.end() ? BuildSettings{} : it->second;
}

std::vector<std::string> filter_jvm_tuning(const std::vector<std::string>& tuning) {
  std::vector<std::string> kept;
  for (const auto& arg : tuning) {
    // For example, {"-Xms1g", "-XX:+UseG1GC"} becomes {"-XX:+UseG1GC"}, so the heap size comes
    // only from the value set in jvm_memory_args.
    if (arg.starts_with("-Xmx") || arg.starts_with("-Xms")) continue;
    kept.push_back(arg);
  }
  return kept;
}

std::vector<std::string> SettingsSnapshot::jvm_memory_args(std::string_view build_id) const {
  auto config = config_snapshot();
  // A build's own limit overrides the default. With a default of 4096 and a build limit of 6144,
  // the first argument is "-Xmx6144m", followed by the filtered tuning.
  std::uint32_t mb = config->default_memory_mb;
  if (auto it = config->build_settings.find(std::string(build_id));
      it != config->build_settings.end() && it->second.max_memory_mb) {
    mb = *it->second.max_memory_mb;
  }
  std::vector<std::string> args{"-Xmx" + std::to_string(mb) + "m"};
  for (auto& arg : filter_jvm_tuning(config->jvm_tuning)) args.push_back(std::move(arg));
  return args;
}

template <class Change>
Result<void> SettingsSnapshot::update(Change change) {
  std::lock_guard lock(setter_mutex_);
  // The copy is taken under the lock, so each setter starts from the result of the previous one.
  auto copy = std::make_shared<ClientConfig>(*config_snapshot());
  change(*copy);
  // The save happens before publication, so readers never see settings that failed to reach disk.
  if (auto saved = save_client_config(*copy, config_file_); !saved) return saved;
  snapshot_.store(std::move(copy), std::memory_order_release);
  return {};
}

Result<void> SettingsSnapshot::save_game_console(bool enabled) {
  return update([&](ClientConfig& c) { c.game_console = enabled; });
}

Result<void> SettingsSnapshot::save_endpoints(std::vector<EndpointConfig> endpoints) {
  return update([&](ClientConfig& c) { c.endpoints = std::move(endpoints); });
}

Result<void> SettingsSnapshot::save_install_dir(std::filesystem::path dir) {
  return update([&](ClientConfig& c) { c.install_dir = std::move(dir); });
}

Result<void> SettingsSnapshot::save_stale_update(std::string version) {
  return update([&](ClientConfig& c) { c.stale_update = std::move(version); });
}

Result<void> SettingsSnapshot::save_build_memory(std::string_view build_id,
                                                 std::optional<std::uint32_t> max_memory_mb) {
  if (max_memory_mb) {
    *max_memory_mb = std::clamp(*max_memory_mb, kMinBuildMemoryMb, kMaxBuildMemoryMb);
  }
  return update([&](ClientConfig& c) {
    // operator[] creates the entry when the build has no settings yet.
    c.build_settings[std::string(build_id)].max_memory_mb = max_memory_mb;
  });
}

Result<void> SettingsSnapshot::save_feature_selection(std::string_view build_id,
                                                      FeatureSelection selection) {
  return update([&](ClientConfig& c) {
    c.build_settings[std::string(build_id)].feature_selection = std::move(selection);
  });
}

Result<void> SettingsSnapshot::save_selected_account(std::optional<SelectedAccount> account,
                                                     std::optional<std::string> profile) {
  return update([&](ClientConfig& c) {
    // A missing account or profile keeps the stored value. These arguments cannot clear a
    // selection.
    if (account) c.selected_account = std::move(account);
    if (profile) c.selected_profile = std::move(profile);
  });
}

}  // namespace tessaron::core
