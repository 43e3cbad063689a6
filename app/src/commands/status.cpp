// The server status command: the player numbers of the game servers of the offered builds.
#include "commands/commands.hpp"
#include "tessaron/core/status/player_counts.hpp"

namespace tessaron::app::commands {

boost::asio::awaitable<void> player_counts(Call call) {
  auto counts = co_await core::status::player_counts(
      *call.state->core, core::status::server_pinger(call.state->server_lookups));
  if (!counts) {
    call.request.responder.reject(std::move(counts.error()));
    co_return;
  }
  call.request.responder.resolve(std::move(*counts));
}

}  // namespace tessaron::app::commands
