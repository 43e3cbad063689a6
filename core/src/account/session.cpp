/*
 * SessionCell keeps the signed-in session behind a mutex, together with a generation counter
 * raised by every store or clear, and mirrors the session's access token into the transport. A
 * caller reads status_and_generation, does slow work, then stores with set_session_if or
 * update_access_token_if; these succeed only if the generation is unchanged, so a sign-out in
 * between wins. Tokens leaving the cell are zeroed with wipe.
 */
#include "tessaron/core/account/session.hpp"

#include <string.h>

namespace tessaron::core {

void wipe(std::string& secret) noexcept {
  // Growing to the capacity overwrites what a shorter value (or a moved-out one) left behind;
  // the explicit zeroing cannot be dropped by the optimiser.
  secret.resize(secret.capacity());
  explicit_bzero(secret.data(), secret.size());
  secret.clear();
}

// Callers must hold mutex_. A session with an empty token clears the bearer the same as no
// session.
void SessionCell::follow_session_locked() {
  if (!transport_) return;
  if (current_ && !current_->access_token.empty()) {
    transport_->set_access_token(current_->access_token);
  } else {
    transport_->set_access_token(std::nullopt);
  }
}

// Returns the new generation: a counter at 4 becomes 5 and 5 is returned.
std::uint64_t SessionCell::store_locked(Session session) {
  current_ = std::move(session);
  follow_session_locked();
  // Raised inside the lock: whoever compares the generation under the lock sees it together
  // with the session it belongs to.
  return generation_.fetch_add(1, std::memory_order_acq_rel) + 1;
}

std::uint64_t SessionCell::set_session(Session session) {
  std::lock_guard lock(mutex_);
  return store_locked(std::move(session));
}

std::optional<std::uint64_t> SessionCell::set_session_if(std::uint64_t expected, Session session) {
  std::lock_guard lock(mutex_);
  // Any store or clear since the caller read expected makes it stale; the session is then left
  // untouched.
  if (generation_.load(std::memory_order_acquire) != expected) return std::nullopt;
  return store_locked(std::move(session));
}

void SessionCell::clear_session() {
  std::lock_guard lock(mutex_);
  current_.reset();
  follow_session_locked();
  // Raising the generation on clear makes any pending conditional store fail.
  generation_.fetch_add(1, std::memory_order_acq_rel);
}

std::pair<AuthStatus, std::uint64_t> SessionCell::status_and_generation() const {
  std::lock_guard lock(mutex_);
  AuthStatus status;
  if (current_) status = {true, current_->name, current_->uuid};
  return {std::move(status), generation_.load(std::memory_order_acquire)};
}

std::pair<bool, std::uint64_t> SessionCell::session_expiry() const {
  std::lock_guard lock(mutex_);
  if (!current_) return {false, 0};
  return {true, current_->access_expires_unix_nanos};
}

// Requires current_ to be present; the old token is zeroed before the new one replaces it.
void SessionCell::renew_locked(std::string& token, std::uint64_t expires_unix_nanos) {
  wipe(current_->access_token);
  current_->access_token = std::move(token);
  current_->access_expires_unix_nanos = expires_unix_nanos;
  follow_session_locked();
}

void SessionCell::update_access_token(std::string token, std::uint64_t expires_unix_nanos) {
  std::lock_guard lock(mutex_);
  if (current_) renew_locked(token, expires_unix_nanos);
  // Wiped even when no session took it, so the secret never outlives the call.
  wipe(token);
}

bool SessionCell::update_access_token_if(std::uint64_t expected, std::string token,
                                         std::uint64_t expires_unix_nanos) {
  std::lock_guard lock(mutex_);
  // Fails both without a session and when the generation moved since expected was read.
  const bool current = current_ && generation_.load(std::memory_order_acquire) == expected;
  if (current) renew_locked(token, expires_unix_nanos);
  wipe(token);
  return current;
}

AuthStatus SessionCell::session_status() const {
  return status_and_generation().first;
}

std::optional<Account> SessionCell::current_account() const {
  std::lock_guard lock(mutex_);
  if (!current_) return std::nullopt;
  return current_->account;
}

std::optional<AccountKey> SessionCell::account_key() const {
  std::lock_guard lock(mutex_);
  if (!current_) return std::nullopt;
  return AccountKey{current_->endpoint_id, current_->uuid, current_->name};
}

// Does nothing while a session exists; the flags tell which credentials the caller itself put into
// the transport.
bool SessionCell::release_transport_if_signed_out(bool bearer, bool ticket) {
  std::lock_guard lock(mutex_);
  if (current_) return false;
  if (transport_ && bearer) transport_->set_access_token(std::nullopt);
  if (transport_ && ticket) transport_->set_machine_ticket(std::nullopt);
  return true;
}

}  // namespace tessaron::core
