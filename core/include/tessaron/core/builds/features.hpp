// A build's optional features: which options are active under the player's saved choice (or
// the defaults), which manifest files belong to options at all, and what the active options
// and the manifest add to the game's command line. Pure functions of the manifest and the
// selection; nothing is stored.
//
// Addresses: a root group is addressed by its id, a group below an option by
// "<option key>/<group id>"; an option's key is "<group address>#<option id>" (graphics#hd,
// graphics#hd/shaders#soft). `requires` and `incompatible_with` hold option keys.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "tessaron/core/config/client_config.hpp"
#include "tessaron/core/service/proto/manifest.hpp"

namespace tessaron::core {

// One chosen option, with its lists copied in manifest order.
struct ActiveOption {
  std::vector<std::string> files = {};
  std::vector<std::string> requires_ = {};
  std::vector<std::string> incompatible_with = {};
  std::vector<std::string> jvm_args = {};
  std::vector<std::string> game_args = {};
  std::vector<std::string> classpath = {};
  // Position in the resolution: depth-first, each option before the groups below it.
  std::uint64_t order = 0;
  friend bool operator==(const ActiveOption&, const ActiveOption&) = default;
};

// Option key -> option, ordered by key so that an option's descendants follow it.
using ActiveFeatures = std::map<std::string, ActiveOption>;

// Resolves every group from the saved choice or its defaults (single choice: the first chosen,
// else for a required group the first default or the first option; multiple choice: the saved
// list as it is, else the defaults), then drops options with a missing requirement and the
// later option of each conflicting pair, each together with everything below it. Saved
// entries that match no group or option are ignored.
[[nodiscard]] ActiveFeatures resolve_features(const std::optional<proto::FeatureModel>& features,
                                              const FeatureSelection& selection);

struct FeatureSets {
  std::unordered_set<std::string> keys = {};   // the active option keys
  std::unordered_set<std::string> files = {};  // every file an active option names
};
[[nodiscard]] FeatureSets active_feature_sets(const std::optional<proto::FeatureModel>& features,
                                              const FeatureSelection& selection);

// Every file that any option of the tree names, chosen or not: such a file is installed only
// while an active option names it.
[[nodiscard]] std::unordered_set<std::string> optional_feature_files(
    const std::optional<proto::FeatureModel>& features);

// What a launch adds to the game's command line.
struct LaunchAdditions {
  std::vector<std::string> jvm_args = {};
  std::vector<std::string> game_args = {};
  std::vector<std::string> feature_classpath = {};  // checked entries of the active options
  std::vector<std::string> classpath = {};          // checked entries of the manifest
  std::vector<std::string> classpath_exclude = {};
  std::optional<std::string> main_class = {};
  friend bool operator==(const LaunchAdditions&, const LaunchAdditions&) = default;
};

// The active options' arguments and classpath entries in resolution order. A classpath entry
// that fails the manifest path rule is left out with a WARN line "classpath entry dropped: <e>".
[[nodiscard]] LaunchAdditions feature_launch_additions(
    const std::optional<proto::FeatureModel>& features, const FeatureSelection& selection);

// Puts the manifest's own arguments before those already in `additions`, appends its checked
// classpath entries, takes its classpath exclusions, and its main class when it names one.
void manifest_launch_additions(LaunchAdditions& additions, const proto::Manifest& manifest);

}  // namespace tessaron::core
