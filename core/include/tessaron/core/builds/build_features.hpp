// What the page shows of a build's optional features: the feature tree as views with a fixed
// key order, the player's saved choice as stored, and the keys of the options active under it.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "tessaron/core/config/client_config.hpp"
#include "tessaron/core/service/proto/manifest.hpp"

namespace tessaron::core {

class CoreState;

// {"id","title","description","selection":"single"|"multi","required","options"}; each option
// {"id","title","description","defaultEnabled","files","groups","meta"} with meta
// {"icon","badge","addedSize","requires","incompatibleWith"} ("", "", 0, [], [] without meta).
[[nodiscard]] nlohmann::ordered_json serialize_feature_groups(
    const std::vector<proto::FeatureGroup>& groups);
// {"selected":{address:[ids]}}, addresses in byte order.
[[nodiscard]] nlohmann::ordered_json serialize_feature_selection(const FeatureSelection& selection);
// {"model","selection","active"}: the active keys sorted by byte order.
[[nodiscard]] nlohmann::ordered_json serialize_build_features(
    const std::optional<proto::FeatureModel>& features, const FeatureSelection& selection);

// The command: refuses a build id that is no plain folder name, fetches the signed manifest
// (with the fetch's retries, its check and the manifest cache), then answers the views under
// the build's saved selection. A failure is logged under "verify manifest" and answered with
// the player's sentence.
[[nodiscard]] boost::asio::awaitable<std::expected<nlohmann::ordered_json, std::string>>
build_features(CoreState& core, std::string profile);

}  // namespace tessaron::core
