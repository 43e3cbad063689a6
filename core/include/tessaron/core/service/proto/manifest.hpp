// The manifest of a build: its files as content-addressed objects, download hints, the tree of
// optional features and the additions to the game's command line. Decoded only from bytes that
// a trusted key has signed (signed_document.hpp); immutable once decoded.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tessaron/core/service/platform.hpp"
#include "tessaron/core/service/proto/service_messages.hpp"
#include "tessaron/core/service/proto/wire.hpp"

namespace tessaron::core::proto {

struct ChunkRef {
  std::optional<Hash> hash;
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
  friend bool operator==(const ChunkRef&, const ChunkRef&) = default;
};

// `policy` 1: a file seeded once and then left to the player; any other value: managed.
inline constexpr std::int32_t kFilePolicyUser = 1;

struct ManifestFile {
  std::string path;
  std::optional<ObjectRef> object;
  bool executable = false;
  std::vector<ChunkRef> chunks;
  std::int32_t policy = 0;
  friend bool operator==(const ManifestFile&, const ManifestFile&) = default;
};

struct FetchTuning {
  std::uint32_t chunk_size_bytes = 0;
  std::uint32_t stall_floor_bps = 0;
  std::uint32_t stall_window_seconds = 0;
  std::uint32_t max_parallel = 0;
  std::uint32_t max_parallel_per_host = 0;
  std::uint32_t backoff_base_ms = 0;
  friend bool operator==(const FetchTuning&, const FetchTuning&) = default;
};

struct MirrorList {
  std::vector<std::string> base_urls;
  friend bool operator==(const MirrorList&, const MirrorList&) = default;
};

struct OptionMeta {
  std::string icon;
  std::string badge;
  std::uint64_t added_size = 0;
  std::vector<std::string> requires_;  // `requires` on the wire (a C++ keyword)
  std::vector<std::string> incompatible_with;
  friend bool operator==(const OptionMeta&, const OptionMeta&) = default;
};

struct FeatureGroup;

struct FeatureOption {
  std::string id;
  std::string title;
  std::string description;
  bool default_enabled = false;
  std::vector<std::string> files;
  std::vector<FeatureGroup> groups;  // groups nested under this option
  std::optional<OptionMeta> meta;
  std::vector<std::string> jvm_args;
  std::vector<std::string> game_args;
  std::vector<std::string> classpath;
  friend bool operator==(const FeatureOption&, const FeatureOption&) = default;
};

// `selection` 1: single choice; any other value: multiple choice.
inline constexpr std::int32_t kSelectionSingle = 1;

struct FeatureGroup {
  std::string id;
  std::string title;
  std::string description;
  std::int32_t selection = 0;
  bool required = false;
  std::vector<FeatureOption> options;
  friend bool operator==(const FeatureGroup&, const FeatureGroup&) = default;
};

struct FeatureModel {
  std::vector<FeatureGroup> groups;
  friend bool operator==(const FeatureModel&, const FeatureModel&) = default;
};

struct Manifest {
  std::uint32_t schema_version = 0;
  std::string modpack;
  std::string version;
  std::int64_t generated_at_unix_nanos = 0;
  std::vector<ManifestFile> files;
  std::uint64_t total_size = 0;
  std::optional<FetchTuning> fetch_tuning;
  std::optional<MirrorList> mirrors;
  std::vector<std::string> user_writable;
  std::vector<std::string> enforced;
  std::string server_address;
  std::string loader;
  std::optional<FeatureModel> features;
  Platform platform = Platform::PLATFORM_UNSPECIFIED;
  std::string minecraft_version;
  std::uint32_t java_major = 0;
  std::vector<std::string> jvm_args;
  std::vector<std::string> game_args;
  std::vector<std::string> classpath;
  std::vector<std::string> classpath_exclude;
  std::string main_class;
  friend bool operator==(const Manifest&, const Manifest&) = default;
};

// The whole payload to a Manifest. Feature groups cost two levels of the depth budget per
// nesting step (the option and the group), so a group at level 50 may hold no option.
[[nodiscard]] DecodeResult<Manifest> decode_manifest(std::span<const std::uint8_t> bytes);

}  // namespace tessaron::core::proto
