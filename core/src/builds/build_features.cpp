/*
 * Answers the build-features command by checking the build id, fetching the build's manifest
 * through CoreState and reading the saved feature selection for that build. It returns JSON with
 * the feature model, the selection and the sorted keys of the active options. The model is written
 * by mutually recursive views, with groups holding options and options holding nested groups.
 * Every field is written even when empty, and failures go through report_command_error under the
 * verify manifest context.
 */
#include "tessaron/core/builds/build_features.hpp"

#include <algorithm>

#include "tessaron/core/builds/features.hpp"
#include "tessaron/core/state/build_paths.hpp"
#include "tessaron/core/state/core_state.hpp"

namespace tessaron::core {
namespace {

using Json = nlohmann::ordered_json;

constexpr std::string_view kContext = "verify manifest";

Json strings(const std::vector<std::string>& items) {
  Json array = Json::array();
  for (const auto& item : items) array.push_back(item);
  return array;
}

// A missing meta is written as a default OptionMeta, so every option carries the same meta keys.
Json option_meta_view(const std::optional<proto::OptionMeta>& meta) {
  const proto::OptionMeta none;
  const proto::OptionMeta& m = meta ? *meta : none;
  Json view = Json::object();
  view["icon"] = m.icon;
  view["badge"] = m.badge;
  view["addedSize"] = m.added_size;
  view["requires"] = strings(m.requires_);
  view["incompatibleWith"] = strings(m.incompatible_with);
  return view;
}

Json feature_group_view(const proto::FeatureGroup& group);

Json feature_option_view(const proto::FeatureOption& option) {
  Json view = Json::object();
  view["id"] = option.id;
  view["title"] = option.title;
  view["description"] = option.description;
  view["defaultEnabled"] = option.default_enabled;
  view["files"] = strings(option.files);
  // Nested groups recurse through the public serialize_feature_groups, which calls back into
  // feature_group_view.
  view["groups"] = serialize_feature_groups(option.groups);
  view["meta"] = option_meta_view(option.meta);
  return view;
}

Json feature_group_view(const proto::FeatureGroup& group) {
  Json view = Json::object();
  view["id"] = group.id;
  view["title"] = group.title;
  view["description"] = group.description;
  // Any selection value other than kSelectionSingle is written as multi.
  view["selection"] = group.selection == proto::kSelectionSingle ? "single" : "multi";
  view["required"] = group.required;
  Json options = Json::array();
  for (const auto& option : group.options) options.push_back(feature_option_view(option));
  view["options"] = std::move(options);
  return view;
}

}  // namespace

Json serialize_feature_groups(const std::vector<proto::FeatureGroup>& groups) {
  Json array = Json::array();
  for (const auto& group : groups) array.push_back(feature_group_view(group));
  return array;
}

Json serialize_feature_selection(const FeatureSelection& selection) {
  Json selected = Json::object();
  // Each stored group address maps to its saved option ids exactly as stored, including ids the
  // model no longer has.
  for (const auto& [address, ids] : selection.selected) selected[address] = strings(ids);
  Json out = Json::object();
  out["selected"] = std::move(selected);
  return out;
}

Json serialize_build_features(const std::optional<proto::FeatureModel>& features,
                              const FeatureSelection& selection) {
  // The keys are sorted here so the array order does not depend on the order of the set they come
  // from.
  const FeatureSets sets = active_feature_sets(features, selection);
  std::vector<std::string> active(sets.keys.begin(), sets.keys.end());
  std::sort(active.begin(), active.end());
  Json out = Json::object();
  // A manifest without features gives an empty model and an empty active list, while the selection
  // is still written.
  out["model"] = features ? serialize_feature_groups(features->groups) : Json::array();
  out["selection"] = serialize_feature_selection(selection);
  out["active"] = strings(active);
  return out;
}

boost::asio::awaitable<std::expected<Json, std::string>> build_features(CoreState& core,
                                                                        std::string profile) {
  // The id is checked first, so a malformed profile name never reaches the manifest fetch.
  if (auto plain = check_build_id(profile); !plain) {
    co_return std::unexpected(report_command_error(kContext, std::move(plain.error())));
  }
  auto manifest = co_await core.fetch_manifest(profile);
  if (!manifest) {
    co_return std::unexpected(report_command_error(kContext, std::move(manifest.error())));
  }
  const BuildSettings settings = core.config().build_settings_of(profile);
  co_return serialize_build_features((*manifest)->manifest.features, settings.feature_selection);
}

}  // namespace tessaron::core
