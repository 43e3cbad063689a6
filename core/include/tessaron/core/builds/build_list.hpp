// The builds the service offers to this launcher, each with whether it is installed here:
// `tessaron.profile.json` is in its folder and no install of it was left unfinished.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "tessaron/core/service/platform.hpp"
#include "tessaron/core/service/proto/service_messages.hpp"

namespace tessaron::core {

class CoreState;

struct BuildSummary {
  std::string name = {};                      // the build id
  std::optional<std::string> minecraft = {};  // none when blank
  std::optional<std::string> loader = {};     // none when blank
  std::uint64_t size_bytes = 0;
  bool installed = false;
  bool has_features = false;
  bool available = false;                   // no platforms listed, or this one among them
  std::vector<std::string> platforms = {};  // keys of the known platforms, in the service's order
  bool locked = false;
  std::optional<std::string> lock_reason = {};  // none when blank
  friend bool operator==(const BuildSummary&, const BuildSummary&) = default;
};

// Texts are taken over untrimmed; a text of white space only becomes none.
[[nodiscard]] BuildSummary build_summary_from_profile(proto::ProfileSummary summary, bool installed,
                                                      Platform current);
// The page's array: {"name","minecraft","loader","sizeBytes","install":"installed"|"missing",
// "hasFeatures","available","platforms","locked","lockReason"} per build.
[[nodiscard]] nlohmann::ordered_json serialize_build_summaries(
    const std::vector<BuildSummary>& builds);

// Blocking: the installed flag of each build folder, in order. A folder that cannot be
// examined, or none (a build id that names no folder), counts as not installed.
[[nodiscard]] std::vector<bool> detect_installed_builds(
    const std::vector<std::optional<std::filesystem::path>>& folders);

// The command: the service's builds in its order with their install state, the folders
// examined on `blocking`. A service failure is logged under "list profiles" and answered with
// the player's sentence.
[[nodiscard]] boost::asio::awaitable<std::expected<nlohmann::ordered_json, std::string>>
list_builds(CoreState& core, boost::asio::any_io_executor blocking);

}  // namespace tessaron::core
