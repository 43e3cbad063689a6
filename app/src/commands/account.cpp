// Commands of the sign-in: the status, the login with its second factor, the restore at
// start-up, the sign-out, and the token keeper that each new session starts.
#include "command_helpers.hpp"
#include "commands/commands.hpp"
#include "tessaron/core/account/sign_in.hpp"
#include "tessaron/core/account/token_keeper.hpp"

namespace tessaron::app::commands {

namespace {

using shell::Json;

// Builds the service bundle that every account command hands to the core: the core, pointers to
// the state's session and its sign-in and credentials mutexes, and the app's blocking executor.
// Each command builds a fresh bundle and moves it into the core operation.
core::AccountServices services_of(AppState& state, App& app) {
  return core::AccountServices{state.core, &state.session, &state.sign_in_mutex,
                               &state.credentials_mutex, app.runtime().blocking_executor()};
}

// The page only tells a second-factor request from every other failure: Kind::SecondFactor becomes
// "secondFactor", and any other kind becomes "failed", with the error's message alongside.
Json login_error_json(const core::LoginError& error) {
  Json out = Json::object();
  out["kind"] = error.kind == core::LoginError::Kind::SecondFactor ? "secondFactor" : "failed";
  out["message"] = error.message;
  return out;
}

}  // namespace

Json serialize_auth_status(const core::AuthStatus& status) {
  Json out = Json::object();
  out["signedIn"] = status.signed_in;
  // A missing name or uuid is written as JSON null, not left out, so all three keys are always
  // present.
  out["username"] = status.username ? Json(*status.username) : Json(nullptr);
  out["uuid"] = status.uuid ? Json(*status.uuid) : Json(nullptr);
  return out;
}

void auth_status(Call& call) {
  call.request.responder.resolve(serialize_auth_status(call.state->session.session_status()));
}

boost::asio::awaitable<void> login(Call call) {
  // The three arguments are read in order. The first one that is missing or not a string has
  // already been rejected by read, so the command just ends before any sign-in work; the code must
  // be sent even when empty.
  auto username = read(call, "username", args::string);
  if (!username) co_return;
  auto password = read(call, "password", args::string);
  if (!password) co_return;
  auto code = read(call, "code", args::string);
  if (!code) co_return;
  core::AccountServices services = services_of(*call.state, *call.app);
  auto outcome = co_await core::sign_in(std::move(services), std::move(*username),
                                        std::move(*password), std::move(*code));
  if (auto* failed = std::get_if<core::LoginError>(&outcome)) {
    call.request.responder.reject(login_error_json(*failed));
    co_return;
  }
  // Any outcome that is not a LoginError holds SignedIn, so std::get cannot throw here.
  auto& signed_in = std::get<core::SignedIn>(outcome);
  // The keeper for the new session's generation starts before the page hears the answer.
  spawn_token_keeper(call.app, signed_in.generation);
  Json answer = Json::object();
  answer["uuid"] = signed_in.summary.uuid;
  answer["name"] = signed_in.summary.name;
  answer["endpointId"] = signed_in.summary.endpoint_id;
  call.request.responder.resolve(std::move(answer));
}

boost::asio::awaitable<void> restore_session(Call call) {
  core::AccountServices services = services_of(*call.state, *call.app);
  auto restored = co_await core::restore_session(std::move(services));
  // A keeper starts only when the restore produced a generation; the page gets the status either
  // way.
  if (restored.generation) spawn_token_keeper(call.app, *restored.generation);
  call.request.responder.resolve(serialize_auth_status(restored.status));
}

boost::asio::awaitable<void> logout(Call call) {
  core::AccountServices services = services_of(*call.state, *call.app);
  co_await core::sign_out(std::move(services));
  call.request.responder.resolve(nullptr);
}

boost::asio::awaitable<void> token_keeper(std::shared_ptr<App> app, std::uint64_t generation) {
  const std::shared_ptr<AppState> state = app->state();
  // The app may have no state left by the time the keeper runs; then nothing is kept.
  if (!state) co_return;
  core::AccountServices services = services_of(*state, *app);
  co_await core::token_keeper(std::move(services), generation, core::system_keeper_clock());
}

}  // namespace tessaron::app::commands
