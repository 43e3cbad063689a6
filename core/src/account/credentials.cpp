/*
 * Keeps an account's two secrets in the keyring, keyed by endpoint id and profile uuid. The
 * refresh token is stored under "<endpoint>:<uuid>". The game session is stored under the same
 * name plus ":yggdrasil", as the access and client tokens joined by a newline. Every keyring call
 * runs on the blocking pool through run_blocking. Saves and reads log their failures and report
 * them only as false or none, while delete_secret hands its Result back. Secrets are wiped once
 * they have been handed to the keyring.
 */
#include "tessaron/core/account/credentials.hpp"

#include "tessaron/core/base/log.hpp"

namespace tessaron::core {

namespace asio = boost::asio;

std::string refresh_token_user(std::string_view endpoint_id, std::string_view uuid) {
  std::string user(endpoint_id);
  user += ':';
  user += uuid;
  return user;
}

// Endpoint "main" and uuid "abc" give "main:abc:yggdrasil", which is distinct from the
// refresh-token user "main:abc".
std::string game_session_user(std::string_view endpoint_id, std::string_view uuid) {
  return refresh_token_user(endpoint_id, uuid) + ":yggdrasil";
}

Result<KeyringEntry> refresh_token_entry(std::string_view endpoint_id, std::string_view uuid) {
  return KeyringEntry::open(refresh_token_user(endpoint_id, uuid));
}

Result<KeyringEntry> game_session_entry(std::string_view endpoint_id, std::string_view uuid) {
  return KeyringEntry::open(game_session_user(endpoint_id, uuid));
}

std::string game_session_secret(const Account& account) {
  return account.access_token + "\n" + account.client_token;
}

// The split is at the first newline, so "a\nb\nc" gives {"a", "b\nc"}. A secret with no newline
// gives none.
std::optional<std::pair<std::string, std::string>> split_game_session(std::string_view secret) {
  const auto feed = secret.find('\n');
  if (feed == std::string_view::npos) return std::nullopt;
  return std::pair{std::string(secret.substr(0, feed)), std::string(secret.substr(feed + 1))};
}

namespace {

// Stores `secret` in the entry; the failure's text otherwise. The secret is wiped after use.
asio::awaitable<Result<void>> store(asio::any_io_executor pool, Result<KeyringEntry> entry,
                                    std::string secret) {
  // The secret is wiped even when the entry could not be opened.
  if (!entry) {
    wipe(secret);
    co_return std::unexpected(std::move(entry.error()));
  }
  // The job owns both the entry and the secret, and wipes its copy of the secret after
  // set_password whatever the outcome.
  auto job = [entry = std::move(*entry), secret = std::move(secret)]() mutable {
    auto stored = entry.set_password(secret);
    wipe(secret);
    return stored;
  };
  co_return co_await run_blocking(std::move(pool), std::move(job));
}

}  // namespace

asio::awaitable<bool> save_refresh_token(asio::any_io_executor pool, std::string endpoint_id,
                                         std::string uuid, std::string refresh_token) {
  auto entry = refresh_token_entry(endpoint_id, uuid);
  auto stored = co_await store(std::move(pool), std::move(entry), std::move(refresh_token));
  // The failure is only logged; callers see nothing more than false.
  if (!stored) {
    log::warn(kAuthLogTarget,
              "refresh token save failed for " + uuid + ": " + stored.error().text());
  }
  co_return stored.has_value();
}

asio::awaitable<void> save_game_session(asio::any_io_executor pool, std::string endpoint_id,
                                        std::string uuid, Account account) {
  std::string secret = game_session_secret(account);
  // Once joined into `secret`, the access token in this by-value copy is wiped; `secret` itself is
  // wiped by store.
  wipe(account.access_token);
  auto entry = game_session_entry(endpoint_id, uuid);
  auto stored = co_await store(std::move(pool), std::move(entry), std::move(secret));
  if (!stored) {
    log::warn(kAuthLogTarget,
              "game session save failed for " + uuid + ": " + stored.error().text());
  }
}

// `label` only names the secret in the warning; a keyring failure yields none.
asio::awaitable<std::optional<std::string>> read_secret(asio::any_io_executor pool,
                                                        KeyringEntry entry, std::string label) {
  auto job = [entry = std::move(entry)]() mutable { return keyring_get(std::move(entry)); };
  auto secret = co_await run_blocking(std::move(pool), std::move(job));
  if (!secret) {
    log::warn(kAuthLogTarget, label + " unavailable: " + secret.error().text());
    co_return std::nullopt;
  }
  co_return std::move(*secret);
}

asio::awaitable<std::optional<std::string>> load_secret(asio::any_io_executor pool,
                                                        std::string endpoint_id, std::string uuid) {
  auto entry = refresh_token_entry(endpoint_id, uuid);
  // A failure to open the entry yields none without a log line, unlike a failed read.
  if (!entry) co_return std::nullopt;
  co_return co_await read_secret(std::move(pool), std::move(*entry), "refresh token");
}

asio::awaitable<Result<void>> delete_secret(asio::any_io_executor pool, KeyringEntry entry) {
  auto job = [entry = std::move(entry)]() mutable { return keyring_delete(std::move(entry)); };
  co_return co_await run_blocking(std::move(pool), std::move(job));
}

}  // namespace tessaron::core
