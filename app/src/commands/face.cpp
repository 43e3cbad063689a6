// The player's face: a data URI of the signed-in player's head, or null without a picture.
#include "commands/commands.hpp"
#include "tessaron/core/account/player_face.hpp"

namespace tessaron::app {

std::optional<std::string> signed_in_player_uuid(AppState& state) {
  auto account = state.session.current_account();
  if (!account) return std::nullopt;
  return std::move(account->uuid);
}

}  // namespace tessaron::app

namespace tessaron::app::commands {

boost::asio::awaitable<void> player_face(Call call) {
  AppState& state = *call.state;
  // Named first: g++ 12 may destroy a temporary of a co_await expression twice.
  std::optional<std::string> uuid = signed_in_player_uuid(state);
  auto face = co_await core::player_face(*state.core, state.face_cache, std::move(uuid));
  if (!face) {
    // Logged at WARN by the core operation; the page keeps the head it shows.
    call.request.responder.reject(core::user_error_text(face.error()));
    co_return;
  }
  if (*face) {
    call.request.responder.resolve(std::move(**face));
  } else {
    call.request.responder.resolve(nullptr);
  }
}

}  // namespace tessaron::app::commands
