// The core of a game launch, from the build's launch profile to the process command: the
// profile, the natives folder, the authentication server's metadata for the agent, the Java
// path, the folders and memory, the manifest (cached or fetched), the additions of the chosen
// options and the manifest, the agent jar and the command line.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "tessaron/core/account/session.hpp"
#include "tessaron/core/base/error.hpp"
#include "tessaron/core/launch/game_command.hpp"
#include "tessaron/core/service/http_client.hpp"
#include "tessaron/core/state/core_state.hpp"

namespace tessaron::core {

// The largest metadata document the launch takes, in bytes.
inline constexpr std::uint64_t kAgentMetadataLimit = 4'194'304;

// The text without its trailing "/" characters.
[[nodiscard]] std::string trim_trailing_slashes(std::string_view url);

// GET <base>/yggdrasil/ without any credential, the body of whatever status, at most
// kAgentMetadataLimit bytes; the body as standard Base64. Transport errors.
[[nodiscard]] boost::asio::awaitable<Result<std::string>> fetch_agent_metadata(
    const HttpClient& client, const std::string& trimmed_base);

struct LaunchRequest {
  std::string build_id;
  Account account;
  std::filesystem::path authlib_jar;  // the launcher-wide agent jar
  std::filesystem::path helper_jar;   // the launch helper, already in place
};

// Everything a launch gathers before its process starts, in order; the first failure ends it.
// File work (the natives) runs on `blocking`.
[[nodiscard]] boost::asio::awaitable<Result<GameCommand>> prepare_game_command(
    CoreState& core, LaunchRequest request, boost::asio::any_io_executor blocking);

}  // namespace tessaron::core
