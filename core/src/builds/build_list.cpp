/*
 * Answers the list-profiles command. list_builds fetches the profile summaries, maps each to its
 * local folder, and runs the install check for all folders on the given blocking executor so the
 * file-system probes leave the calling one free. It then turns each summary into a BuildSummary
 * and serializes the list to JSON. A build counts as installed when its folder is known, holds
 * tessaron.profile.json and has no unfinished marker under .tessaron; blank text fields become
 * JSON null.
 */
#include "tessaron/core/builds/build_list.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <exception>

#include "tessaron/core/base/utf8.hpp"
#include "tessaron/core/state/core_state.hpp"

namespace tessaron::core {
namespace {

using Json = nlohmann::ordered_json;

constexpr std::string_view kContext = "list profiles";

// Only well-formed white space counts as blank, so text with ill-formed bytes is kept.
std::optional<std::string> unless_blank(std::string text) {
  if (utf8::is_blank(text)) return std::nullopt;
  return text;
}

Json optional_text(const std::optional<std::string>& text) {
  return text ? Json(*text) : Json(nullptr);
}

// stat follows symbolic links, so a dangling link counts as absent, and so does any other stat
// failure such as a permission error.
bool exists_following_links(const std::filesystem::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// Whether the "unfinished" marker of the state folder exists (any kind of entry, links
// followed). The object store owns the marker and will offer this check itself; until it does,
// the marker's path is read here by the same rule.
bool install_marker_present(const std::filesystem::path& state_dir) {
  return exists_following_links(state_dir / "unfinished");
}

// The folders are taken by value so the coroutine frame owns them while it runs on the other
// executor.
boost::asio::awaitable<std::vector<bool>> detect_job(
    std::vector<std::optional<std::filesystem::path>> folders) {
  co_return detect_installed_builds(folders);
}

}  // namespace

BuildSummary build_summary_from_profile(proto::ProfileSummary summary, bool installed,
                                        Platform current) {
  BuildSummary out;
  out.name = std::move(summary.name);
  out.minecraft = unless_blank(std::move(summary.minecraft_version));
  out.loader = unless_blank(std::move(summary.loader));
  out.size_bytes = summary.total_size;
  out.installed = installed;
  out.has_features = summary.has_features;
  // An empty platform list means the build runs everywhere; otherwise the current platform must be
  // listed.
  out.available = summary.platforms.empty() ||
                  std::find(summary.platforms.begin(), summary.platforms.end(), current) !=
                      summary.platforms.end();
  for (const Platform platform : summary.platforms) {
    // Platforms that platform_key cannot name are left out of the JSON list, though they still
    // count toward available.
    if (auto key = platform_key(static_cast<std::int32_t>(platform))) {
      out.platforms.push_back(std::move(*key));
    }
  }
  out.locked = summary.locked;
  out.lock_reason = unless_blank(std::move(summary.lock_reason));
  return out;
}

Json serialize_build_summaries(const std::vector<BuildSummary>& builds) {
  Json array = Json::array();
  for (const auto& build : builds) {
    Json entry = Json::object();
    entry["name"] = build.name;
    entry["minecraft"] = optional_text(build.minecraft);
    entry["loader"] = optional_text(build.loader);
    entry["sizeBytes"] = build.size_bytes;
    // Install state is written as the word installed or missing, not as a boolean.
    entry["install"] = build.installed ? "installed" : "missing";
    entry["hasFeatures"] = build.has_features;
    entry["available"] = build.available;
    Json platforms = Json::array();
    for (const auto& key : build.platforms) platforms.push_back(key);
    entry["platforms"] = std::move(platforms);
    entry["locked"] = build.locked;
    entry["lockReason"] = optional_text(build.lock_reason);
    array.push_back(std::move(entry));
  }
  return array;
}

std::vector<bool> detect_installed_builds(
    const std::vector<std::optional<std::filesystem::path>>& folders) {
  std::vector<bool> installed;
  installed.reserve(folders.size());
  for (const auto& folder : folders) {
    // Entry i of the result belongs to folders[i]; a folder of nullopt is never installed.
    installed.push_back(folder && exists_following_links(*folder / "tessaron.profile.json") &&
                        !install_marker_present(*folder / ".tessaron"));
  }
  return installed;
}

boost::asio::awaitable<std::expected<Json, std::string>> list_builds(
    CoreState& core, boost::asio::any_io_executor blocking) {
  auto profiles = co_await core.list_profiles();
  if (!profiles) {
    co_return std::unexpected(report_command_error(kContext, std::move(profiles.error())));
  }
  std::vector<std::optional<std::filesystem::path>> folders;
  folders.reserve(profiles->size());
  for (const auto& profile : *profiles) {
    auto folder = core.profile_dir(profile.name);
    // A profile with no resolvable folder keeps its slot as nullopt so indices stay aligned with
    // profiles.
    folders.push_back(folder ? std::optional(std::move(*folder)) : std::nullopt);
  }
  std::vector<bool> installed;
  // An exception from the detection job surfaces at the co_await and becomes the error text
  // directly, without report_command_error.
  try {
    auto job = detect_job(std::move(folders));
    installed =
        co_await boost::asio::co_spawn(blocking, std::move(job), boost::asio::use_awaitable);
  } catch (const std::exception& e) {
    co_return std::unexpected(std::string(e.what()));
  }
  std::vector<BuildSummary> builds;
  builds.reserve(profiles->size());
  // There is one installed entry per folder and one folder per profile, so installed[i] belongs to
  // profile i.
  for (std::size_t i = 0; i < profiles->size(); ++i) {
    builds.push_back(
        build_summary_from_profile(std::move((*profiles)[i]), installed[i], current_platform()));
  }
  co_return serialize_build_summaries(builds);
}

}  // namespace tessaron::core
