// The user's settings as one immutable snapshot that any thread reads without locking, and the
// setters that change them: each copies the snapshot, changes one field, writes config.json
// and only then swaps the copy in, so memory never runs ahead of the file.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tessaron/core/config/client_config.hpp"
#include "tessaron/core/base/error.hpp"

namespace tessaron::core {

inline constexpr std::uint32_t kMinBuildMemoryMb = 512;
inline constexpr std::uint32_t kMaxBuildMemoryMb = 65536;

class SettingsSnapshot {
 public:
  // `config_file` is the config.json that every setter rewrites.
  SettingsSnapshot(std::filesystem::path config_file, ClientConfig initial);

  // A counted reference that stays valid after later swaps.
  std::shared_ptr<const ClientConfig> config_snapshot() const {
    return snapshot_.load(std::memory_order_acquire);
  }
  bool game_console_enabled() const { return config_snapshot()->game_console; }
  std::uint32_t default_memory_mb() const { return config_snapshot()->default_memory_mb; }
  std::filesystem::path install_dir() const { return config_snapshot()->install_dir; }
  std::optional<std::string> stale_update() const { return config_snapshot()->stale_update; }
  // The build's entry, or the default entry (no memory, empty selection) when it has none.
  BuildSettings build_settings_of(std::string_view build_id) const;
  // "-Xmx<N>m" with the build's memory (else the default), then `jvmTuning` without any
  // "-Xmx…"/"-Xms…" entry.
  std::vector<std::string> jvm_memory_args(std::string_view build_id) const;

  [[nodiscard]] Result<void> save_game_console(bool enabled);
  [[nodiscard]] Result<void> save_endpoints(std::vector<EndpointConfig> endpoints);
  [[nodiscard]] Result<void> save_install_dir(std::filesystem::path dir);
  [[nodiscard]] Result<void> save_stale_update(std::string version);
  // Limits a given value to 512..65536; none clears the build's own memory.
  [[nodiscard]] Result<void> save_build_memory(std::string_view build_id,
                                               std::optional<std::uint32_t> max_memory_mb);
  [[nodiscard]] Result<void> save_feature_selection(std::string_view build_id,
                                                    FeatureSelection selection);
  // Replaces what is given and leaves what is not; never clears either field.
  [[nodiscard]] Result<void> save_selected_account(std::optional<SelectedAccount> account,
                                                   std::optional<std::string> profile);

 private:
  template <class Change>
  Result<void> update(Change change);

  std::filesystem::path config_file_;
  std::atomic<std::shared_ptr<const ClientConfig>> snapshot_;
  // Serialises setters so that two of them never copy the same snapshot and lose a change;
  // readers never take it.
  std::mutex setter_mutex_;
};

// The entries of `jvmTuning` that set no heap size of their own (case-sensitive prefixes).
std::vector<std::string> filter_jvm_tuning(const std::vector<std::string>& tuning);

}  // namespace tessaron::core
