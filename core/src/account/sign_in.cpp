/*
 * Signs an account in, restores the saved one and signs out. account_login tries each fail-over
 * endpoint in turn until one answers, then authenticates against that same endpoint's
 * authentication server. sign_in and restore_session both take sign_in_lock first, then
 * credentials_lock around secret writes; sign_out takes only credentials_lock, so it waits for
 * those writes. restore_session rebuilds a session from saved secrets and commits it only if the
 * cell's generation is still the one it started with, taking back any transport credentials it set
 * when it gives up.
 */
#include "tessaron/core/account/sign_in.hpp"

#include <algorithm>
#include <cctype>

#include "tessaron/core/account/auth_server.hpp"
#include "tessaron/core/account/credentials.hpp"
#include "tessaron/core/base/log.hpp"
#include "tessaron/core/base/version.hpp"
#include "tessaron/core/service/rpc.hpp"

// g++ 12 inlines Asio's frame allocator into some of these coroutines and then takes the
// frame's own operator delete for a mismatch with the allocator's operator new (a known false
// positive of -Wmismatched-new-delete with coroutine frames).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace tessaron::core {

namespace asio = boost::asio;

namespace {

// No endpoint or a transport failure means the server was not heard, as opposed to a refusal.
bool is_no_answer(const CoreError& error) {
  return error.kind() == CoreError::Kind::NoEndpoint || error.kind() == CoreError::Kind::Transport;
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// A zero or negative expiry is stored as 0.
std::uint64_t expiry_of(const proto::Tokens& tokens) {
  return tokens.access_expires_unix_nanos > 0
             ? static_cast<std::uint64_t>(tokens.access_expires_unix_nanos)
             : 0;
}

}  // namespace

asio::awaitable<Result<LoginOutcome>> account_login(CoreState& core, std::string username,
                                                    std::string password, std::string code,
                                                    CancellationToken cancel) {
  const std::shared_ptr<const MachineIdentity> identity = co_await core.machine_identity();
  EndpointPool& pool = core.endpoint_pool();
  // Candidates are copied once; other calls may reorder the pool during the loop.
  const std::vector<std::string> candidates = pool.failover_candidates();
  if (candidates.empty()) co_return fail(CoreError::no_endpoint());
  HttpTransport transport = core.transport();

  // The candidate that answered stays in this local value: the shared current URL may be
  // moved by another call's fail-over before the authentication-server step.
  std::optional<std::string> answered;
  std::optional<proto::LoginResponse> response;
  std::string last_unreachable;
  for (const std::string& base : candidates) {
    // A fresh request per candidate, because its password copy is wiped at the end of each pass.
    proto::LoginRequest request{.username = username,
                                .password = password,
                                .machine_report = std::nullopt,
                                .second_factor_code = code};
    std::optional<CallError> failure;
    // Without a machine identity no challenge is asked for; an empty nonce also means no machine
    // report is sent.
    if (identity) {
      auto challenge = co_await rpc_get_challenge(transport, base, cancel);
      if (!challenge) {
        failure = std::move(challenge.error());
      } else if (!challenge->nonce.empty()) {
        // Named before the co_await: g++ 12 destroys temporaries inside it twice.
        std::shared_ptr<const MachineIdentity> held = identity;
        proto::Bytes nonce = challenge->nonce;
        std::string version(kLauncherVersion);
        request.machine_report = co_await core.identity_provider().build_machine_report(
            std::move(held), std::move(nonce), std::move(version));
      }
    }
    if (!failure) {
      auto login = co_await rpc_login(transport, base, request, cancel);
      if (login) {
        response = std::move(*login);
      } else {
        failure = std::move(login.error());
      }
    }
    wipe(request.password);
    if (response) {
      answered = base;
      break;
    }
    // Only an unreachable server moves on to the next candidate; any answer with a refusal ends
    // the login at once.
    if (failure->kind() != CallError::Kind::Unreachable) {
      wipe(password);
      co_return fail(core_error_from_call(std::move(*failure)));
    }
    // Kept so the final error names the last unreachable candidate.
    last_unreachable = failure->text();
  }
  if (!answered) {
    wipe(password);
    co_return fail(CoreError::transport(std::move(last_unreachable)));
  }
  pool.set_current_base_url(*answered);

  if (!response->tokens) {
    wipe(password);
    co_return fail(CoreError::app("login", "response missing tokens"));
  }
  // A login without machine data clears any earlier machine ticket from the transport.
  transport.set_machine_ticket(response->machine
                                   ? std::optional<std::string>(response->machine->machine_ticket)
                                   : std::nullopt);

  // The password is moved into the authentication request here and is not wiped by this function
  // afterwards.
  AuthenticateRequest authenticate{username, std::move(password), core.client_token(), code};
  auto game = co_await ygg_authenticate(transport, *answered, std::move(authenticate), cancel);
  if (!game) co_return fail(std::move(game.error()));

  // The bearer token goes into the transport only after both the login and the authentication
  // succeeded.
  transport.set_access_token(response->tokens->access);
  LoginOutcome outcome;
  outcome.uuid = game->selected_profile.id;
  outcome.name = game->selected_profile.name;
  // An address the pool cannot map gives an empty endpoint id.
  outcome.endpoint_id = pool.endpoint_id_for_base_url(*answered).value_or("");
  outcome.tokens = std::move(*response->tokens);
  outcome.account = account_from(*game);
  outcome.machine = std::move(response->machine);
  co_return outcome;
}

LoginError login_error_for(const CoreError& error, std::string_view code) {
  if (error.kind() == CoreError::Kind::App) {
    // The server's second_factor_required code asks the user for an authenticator code.
    if (error.code() == "second_factor_required") {
      return {LoginError::Kind::SecondFactor, "Введите код из приложения-аутентификатора"};
    }
    // The "invalid credentials" match ignores ASCII case and applies only when a code was entered,
    // since the code may be what was wrong.
    if (!code.empty() &&
        ascii_lower(error.text()).find("invalid credentials") != std::string::npos) {
      return {LoginError::Kind::Failed, "Неверный логин, пароль или код"};
    }
  }
  return {LoginError::Kind::Failed, user_error_text(error)};
}

asio::awaitable<std::variant<SignedIn, LoginError>> sign_in(AccountServices services,
                                                            std::string username,
                                                            std::string password,
                                                            std::string code) {
  // One sign-in or restore at a time; the guard is held until the end of the coroutine.
  AsyncMutex::Guard one_at_a_time = co_await services.sign_in_lock->lock();
  // username and code are copied because they are used again for logging and error mapping.
  auto outcome = co_await account_login(*services.core, username, std::move(password), code);
  if (!outcome) {
    log::error(kCommandsLogTarget, "login failed for " + username + ": " + outcome.error().debug());
    co_return login_error_for(outcome.error(), code);
  }
  log::info(kCommandsLogTarget, "signed in as " + outcome->name);

  // Held to the end, so a sign-out waits until all of this sign-in's secrets are written and the
  // session is set.
  AsyncMutex::Guard writes = co_await services.credentials_lock->lock();
  co_await save_refresh_token(services.blocking, outcome->endpoint_id, outcome->uuid,
                              outcome->tokens.refresh);
  // Zeroed once saved; the refresh token is not kept in memory.
  wipe(outcome->tokens.refresh);
  co_await save_game_session(services.blocking, outcome->endpoint_id, outcome->uuid,
                             outcome->account);
  const SelectedAccount selected{outcome->endpoint_id, outcome->uuid, outcome->name};
  CoreState* core = services.core.get();
  auto save_selected = [core, selected] {
    return core->config().save_selected_account(selected, std::nullopt);
  };
  const Result<void> saved = co_await run_blocking(services.blocking, save_selected);
  // A failed selected-account save is only logged; the sign-in still completes.
  if (!saved) {
    log::warn(kCommandsLogTarget, "selected account save failed: " + saved.error().display());
  }

  Session session;
  session.uuid = outcome->uuid;
  session.name = outcome->name;
  session.endpoint_id = outcome->endpoint_id;
  session.access_token = std::move(outcome->tokens.access);
  session.account = std::move(outcome->account);
  session.access_expires_unix_nanos = expiry_of(outcome->tokens);
  // The unconditional store bumps the generation, which a concurrent restore then sees as stale.
  const std::uint64_t generation = services.session->set_session(std::move(session));
  co_return SignedIn{{outcome->uuid, outcome->name, outcome->endpoint_id}, generation};
}

asio::awaitable<Restored> restore_session(AccountServices services) {
  AsyncMutex::Guard one_at_a_time = co_await services.sign_in_lock->lock();
  SessionCell& cell = *services.session;
  CoreState& core = *services.core;
  // start_generation is compared later to detect a sign-in or sign-out that happened meanwhile.
  const auto [status, start_generation] = cell.status_and_generation();
  if (status.signed_in) co_return Restored{status, std::nullopt};
  // Reports whatever the cell holds now, without a generation.
  auto answer = [&cell] { return Restored{cell.session_status(), std::nullopt}; };

  const auto config = core.config().config_snapshot();
  // Each missing piece before this point ends the restore without touching the transport.
  if (!config->selected_account) co_return answer();
  const SelectedAccount selected = *config->selected_account;

  auto entry = game_session_entry(selected.endpoint_id, selected.uuid);
  if (!entry) co_return answer();
  std::string label = "game session secret";
  auto secret = co_await read_secret(services.blocking, std::move(*entry), std::move(label));
  if (!secret) co_return answer();
  // The stored game-session secret splits into two parts that later feed the renewal and the
  // offline account; the raw secret is zeroed right after.
  auto stored = split_game_session(*secret);
  wipe(*secret);
  if (!stored) co_return answer();
  const auto base_url = core.endpoint_base_url(selected.endpoint_id);
  if (!base_url) co_return answer();

  // From here on the restore puts credentials into the transport; an ending without a session
  // takes back what it put there, so that later calls carry no signed-out account's token.
  bool set_bearer = false;
  bool set_ticket = false;
  auto give_up = [&] {
    cell.release_transport_if_signed_out(set_bearer, set_ticket);
    return answer();
  };

  std::string service_token;
  std::uint64_t service_expiry = 0;
  std::optional<std::string> refresh =
      co_await load_secret(services.blocking, selected.endpoint_id, selected.uuid);
  // No saved refresh token, or a failed refresh, leaves the session without a service token but
  // does not stop the restore.
  if (refresh) {
    auto tokens = co_await core.refresh_tokens(selected.endpoint_id, std::move(*refresh));
    if (tokens) {
      // A successful refresh counts as putting a bearer token into the transport, so giving up
      // must take it back.
      set_bearer = true;
      co_await save_refresh_token(services.blocking, selected.endpoint_id, selected.uuid,
                                  tokens->refresh);
      wipe(tokens->refresh);
      service_token = std::move(tokens->access);
      service_expiry = expiry_of(*tokens);
    } else {
      log::warn(kCommandsLogTarget, "launcher session refresh failed: " + tokens.error().display());
    }
  }

  const Result<void> checked = co_await core.check_machine();
  if (checked) {
    // The ticket counts as set only when the check left a signal key.
    set_ticket = core.signal_key().has_value();
  } else if (is_no_answer(checked.error())) {
    log::warn(kCommandsLogTarget,
              "сервер не ответил на проверку машины, вход сохраняю: " + checked.error().display());
  } else {
    log::warn(kCommandsLogTarget,
              "machine check failed during restore: " + checked.error().debug());
    co_return give_up();
  }

  YggRefreshRequest renewal{stored->first, stored->second};
  auto renewed = co_await ygg_refresh(core.transport(), *base_url, std::move(renewal));
  // The session's writes go in with the other credential writes, after any sign-out that
  // came in meanwhile; set_session_if then sees its raised generation.
  AsyncMutex::Guard writes = co_await services.credentials_lock->lock();
  // Someone signed in or out while the renewal ran; this restore is dropped.
  if (cell.generation() != start_generation) co_return give_up();
  Session session;
  session.endpoint_id = selected.endpoint_id;
  session.access_token = std::move(service_token);
  session.access_expires_unix_nanos = service_expiry;
  if (renewed) {
    log::info(kCommandsLogTarget, "session restored for " + renewed->selected_profile.name);
    session.uuid = renewed->selected_profile.id;
    session.name = renewed->selected_profile.name;
    session.account = account_from(*renewed);
    co_await save_game_session(services.blocking, selected.endpoint_id, session.uuid,
                               session.account);
  } else if (is_no_answer(renewed.error())) {
    log::warn(kCommandsLogTarget, "сервер не отвечает, вход восстановлен из сохранённого: " +
                                      renewed.error().display());
    session.uuid = selected.uuid;
    session.name = selected.name;
    session.account =
        Account{selected.uuid, selected.name, std::move(stored->first), std::move(stored->second)};
  } else {
    log::warn(kCommandsLogTarget, "session restore failed: " + renewed.error().display());
    co_return give_up();
  }

  // Stored only when nothing else changed the session meanwhile (a sign-out, say).
  const auto generation = cell.set_session_if(start_generation, std::move(session));
  if (!generation) co_return give_up();
  co_return Restored{cell.session_status(), generation};
}

// Deletion failures are only logged; the session is cleared regardless.
asio::awaitable<void> sign_out(AccountServices services) {
  AsyncMutex::Guard writes = co_await services.credentials_lock->lock();
  // Without a session there is no key, so no secrets are deleted but the cell and token are still
  // cleared.
  if (const auto key = services.session->account_key()) {
    if (auto entry = refresh_token_entry(key->endpoint_id, key->uuid)) {
      auto deleted = co_await delete_secret(services.blocking, std::move(*entry));
      if (!deleted)
        log::warn(kAuthLogTarget, "refresh token clear failed: " + deleted.error().text());
    }
    if (auto entry = game_session_entry(key->endpoint_id, key->uuid)) {
      auto deleted = co_await delete_secret(services.blocking, std::move(*entry));
      if (!deleted) {
        log::warn(kAuthLogTarget, "game session secret clear failed: " + deleted.error().text());
      }
    }
  }
  // Clearing raises the generation, so a restore still in flight will not commit.
  services.session->clear_session();
  services.core->clear_access_token();
}

}  // namespace tessaron::core
