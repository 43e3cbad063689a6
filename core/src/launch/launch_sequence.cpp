/*
 * Gathers everything a game launch needs for one build and turns it into a GameCommand.
 * prepare_game_command resolves the build's folders from one settings snapshot, reads its launch
 * profile and unpacks the native libraries on the blocking executor. It then fetches the
 * authentication server metadata from the current endpoint, loads the build's manifest and feature
 * selection, and hands the collected inputs to build_game_command. Each step returns on its first
 * failure, so a command is produced only when every part succeeded.
 */
#include "tessaron/core/launch/launch_sequence.hpp"

#include <functional>

#include "tessaron/core/account/player_face.hpp"
#include "tessaron/core/base/base64.hpp"
#include "tessaron/core/base/blocking_job.hpp"
#include "tessaron/core/base/version.hpp"
#include "tessaron/core/builds/features.hpp"
#include "tessaron/core/launch/natives.hpp"
#include "tessaron/core/service/platform.hpp"
#include "tessaron/core/state/build_paths.hpp"

// g++ 12 inlines Asio's frame allocator into this coroutine and then takes the frame's own
// operator delete for a mismatch (a known false positive of -Wmismatched-new-delete).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace tessaron::core {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;

// Appended to the trimmed endpoint base, both for the metadata request and for the agent's URL.
constexpr std::string_view kMetadataSuffix = "/yggdrasil/";

}  // namespace

std::string trim_trailing_slashes(std::string_view url) {
  while (url.ends_with('/')) url.remove_suffix(1);
  return std::string(url);
}

asio::awaitable<Result<std::string>> fetch_agent_metadata(const HttpClient& client,
                                                          const std::string& trimmed_base) {
  auto response = co_await get_capped(client, trimmed_base + std::string(kMetadataSuffix),
                                      "запрос yggdrasil", kAgentMetadataLimit, true);
  if (!response) co_return fail(std::move(response.error()));
  // The response body is passed on base64-encoded, as the value of the agent's prefetched-metadata
  // option.
  co_return base64_encode(response->body);
}

asio::awaitable<Result<GameCommand>> prepare_game_command(CoreState& core, LaunchRequest request,
                                                          asio::any_io_executor blocking) {
  const std::string& b = request.build_id;
  // One settings snapshot for every folder of this launch.
  const auto config = core.config().config_snapshot();
  auto build_dir = core::profile_dir(*config, b);
  if (!build_dir) co_return fail(std::move(build_dir.error()));
  auto state_dir = core::profile_state_dir(*config, b);
  if (!state_dir) co_return fail(std::move(state_dir.error()));

  auto profile = read_launch_profile(*build_dir / kLaunchProfileFile);
  if (!profile) co_return fail(std::move(profile.error()));
  const fs::path natives = natives_dir_of(*state_dir, *profile);
  // std::bind copies the profile and both paths, so the blocking job owns its own copies of them.
  std::function<Result<void>()> unpack = std::bind(extract_natives, *profile, *build_dir, natives);
  auto unpacked = co_await run_blocking<Result<void>>(blocking, std::move(unpack));
  // There are two layers: the outer result fails when the blocking job did not finish, and the
  // inner one carries extract_natives' own error.
  if (!unpacked) co_return fail(CoreError::launch("natives: the extraction did not complete"));
  if (!*unpacked) co_return fail(std::move(unpacked->error()));

  auto current = core.endpoint_pool().current_base_url();
  if (!current) co_return fail(CoreError::no_endpoint());
  const std::string base = trim_trailing_slashes(*current);
  auto metadata = co_await fetch_agent_metadata(*core.transport().client(), base);
  if (!metadata) co_return fail(std::move(metadata.error()));

  GameCommandInputs inputs;
  inputs.agent_url = base + std::string(kMetadataSuffix);
  inputs.java_path = java_binary_path(*build_dir, profile->java_bin, profile->platform_key);
  auto game = core::game_dir(*config, b);
  if (!game) co_return fail(std::move(game.error()));
  inputs.game_dir = std::move(*game);
  inputs.memory_args = core.config().jvm_memory_args(b);

  // A cached manifest is used when present; only otherwise is it fetched.
  SharedSignedManifest manifest = core.cached_manifest(b);
  if (!manifest) {
    auto fetched = co_await core.fetch_manifest(b);
    if (!fetched) co_return fail(std::move(fetched.error()));
    manifest = std::move(*fetched);
  }
  const BuildSettings settings = core.config().build_settings_of(b);
  // Feature additions are computed first, and the same set is then passed to
  // manifest_launch_additions for the manifest's own additions.
  inputs.additions =
      feature_launch_additions(manifest->manifest.features, settings.feature_selection);
  manifest_launch_additions(inputs.additions, manifest->manifest);

  auto agent = resolve_authlib_jar(*build_dir, request.authlib_jar);
  if (!agent) co_return fail(std::move(agent.error()));

  // The profile and build folder are moved in only now, after their last uses above.
  inputs.profile = std::move(*profile);
  inputs.build_dir = std::move(*build_dir);
  inputs.natives_dir = natives;
  inputs.agent_jar = std::move(*agent);
  inputs.prefetched_metadata = std::move(*metadata);
  inputs.account = std::move(request.account);
  inputs.launcher_version = std::string(kLauncherVersion);
  co_return build_game_command(inputs, request.helper_jar);
}

}  // namespace tessaron::core
