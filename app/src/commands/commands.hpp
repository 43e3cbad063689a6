// The command bodies, one file per subsystem (commands/<subsystem>.cpp), and what every body
// works with. The dispatcher's table names these functions; nothing else calls them.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app.hpp"
#include "app_state.hpp"
#include "command_args.hpp"
#include "tessaron/shell/app_handle.hpp"

namespace tessaron::app::commands {

// What a command body works with: the request (arguments, responder), the app, and the state
// when its row asks for it.
struct Call {
  std::shared_ptr<App> app;
  shell::CommandRequest request;
  std::shared_ptr<AppState> state;
};

// Reads a required argument, or rejects the request and answers none.
template <class F>
auto read(Call& call, std::string_view key, F&& reader)
    -> std::optional<typename decltype(args::required(call.request, key, reader))::value_type> {
  auto value = args::required(call.request, key, std::forward<F>(reader));
  if (!value) {
    call.request.responder.reject(value.error());
    return std::nullopt;
  }
  return std::move(*value);
}

// launcher.cpp: the launcher's own settings and links.
void set_game_console(Call& call);
void branding(Call& call);
void general_settings(Call& call);
boost::asio::awaitable<void> open_external(Call call);

// service.cpp: the endpoint list.
boost::asio::awaitable<void> probe_endpoints(Call call);
boost::asio::awaitable<void> endpoints_set(Call call);

// account.cpp: the sign-in.
void auth_status(Call& call);
boost::asio::awaitable<void> login(Call call);
boost::asio::awaitable<void> restore_session(Call call);
boost::asio::awaitable<void> logout(Call call);
// The keeper of the session with this generation (what spawn_token_keeper starts).
boost::asio::awaitable<void> token_keeper(std::shared_ptr<App> app, std::uint64_t generation);
// {"signedIn", "username", "uuid"} in this order; null name and uuid when signed out.
shell::Json serialize_auth_status(const core::AuthStatus& status);
// builds.cpp: the build list, a build's optional features and its memory setting.
boost::asio::awaitable<void> list_builds(Call call);
boost::asio::awaitable<void> build_features(Call call);
boost::asio::awaitable<void> set_build_features(Call call);
boost::asio::awaitable<void> set_build_memory(Call call);
void build_settings(Call& call);

// face.cpp: the signed-in player's head for the account chip.
boost::asio::awaitable<void> player_face(Call call);
// sync.cpp: bringing a build folder in line with its manifest, and stopping that.
boost::asio::awaitable<void> sync_profile(Call call);
void cancel_sync(Call& call);
// launch.cpp: starting the game of an installed build.
boost::asio::awaitable<void> launch(Call call);
// repair.cpp: the full check and repair of a build, the store's clean-up, the install folder.
boost::asio::awaitable<void> repair_build(Call call);
boost::asio::awaitable<void> collect_garbage(Call call);
boost::asio::awaitable<void> set_install_dir(Call call);
// status.cpp: the live player numbers of the builds' game servers.
boost::asio::awaitable<void> player_counts(Call call);
// console.cpp: the game console window, the game log's snapshot and tail, the game's log
// folder, and stopping the game.
boost::asio::awaitable<void> open_game_console(Call call);
boost::asio::awaitable<void> game_console_snapshot(Call call);
void game_log_tail(Call& call);
boost::asio::awaitable<void> open_game_logs(Call call);
boost::asio::awaitable<void> stop(Call call);
// The folder open_game_logs opens: "logs" of the game folder when that is a folder, else the
// game folder itself.
std::filesystem::path game_logs_folder(const std::filesystem::path& game_folder);
// reports.cpp: crash and launcher-log reports, news, the community link, the log folder.
boost::asio::awaitable<void> report_crash(Call call);
boost::asio::awaitable<void> send_launcher_log(Call call);
boost::asio::awaitable<void> news(Call call);
boost::asio::awaitable<void> discord_invite(Call call);
boost::asio::awaitable<void> open_launcher_logs(Call call);

}  // namespace tessaron::app::commands

namespace tessaron::app {

// Opens an http/https link in the desktop's browser; none, or the player's sentence.
std::optional<std::string> open_external_link(std::string_view url);

// The address of the community's public configuration document, fixed in this build.
std::string community_config_url();

// The uuid of the signed-in player; none when signed out.
std::optional<std::string> signed_in_player_uuid(AppState& state);

}  // namespace tessaron::app
