// Who is signed in: the session of one account (its service access token, wiped from memory
// when released, and its game credentials), the cell that holds it for the whole run with its
// generation counter, and the status answer the page reads.
//
// The cell also keeps the transport's access token in step with the session: storing,
// clearing and renewing the session set the transport's bearer under the same lock, so a
// caller never sees the session of one account with the bearer of another.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "tessaron/core/service/transport.hpp"

namespace tessaron::core {

// Overwrites every byte the string's buffer holds (its capacity, not only its size) and
// leaves it empty.
void wipe(std::string& secret) noexcept;

// The credentials the game and the skin service need.
struct Account {
  std::string uuid;          // the game profile id
  std::string name;          // the game profile name
  std::string access_token;  // the authentication server's access token
  std::string client_token;  // the authentication server's client token
  friend bool operator==(const Account&, const Account&) = default;
};

// The names that address a session's credential-store entries.
struct AccountKey {
  std::string endpoint_id;
  std::string uuid;
  std::string name;
  friend bool operator==(const AccountKey&, const AccountKey&) = default;
};

struct Session {
  std::string uuid;
  std::string name;
  std::string endpoint_id;
  std::string access_token;  // the service's bearer: wiped when released or replaced
  Account account;
  std::uint64_t access_expires_unix_nanos = 0;

  Session() = default;
  Session(const Session&) = default;
  Session& operator=(const Session&) = default;
  Session(Session&&) noexcept = default;
  Session& operator=(Session&&) noexcept = default;
  ~Session() { wipe(access_token); }
};

struct AuthStatus {
  bool signed_in = false;
  std::optional<std::string> username;
  std::optional<std::string> uuid;
  friend bool operator==(const AuthStatus&, const AuthStatus&) = default;
};

class SessionCell {
 public:
  // `transport`: the transport whose access token follows the session; none in tests of the
  // cell alone.
  explicit SessionCell(std::optional<HttpTransport> transport = std::nullopt)
      : transport_(std::move(transport)) {}
  SessionCell(const SessionCell&) = delete;
  SessionCell& operator=(const SessionCell&) = delete;

  // Replaces the session (the old one is dropped) and answers the raised generation.
  std::uint64_t set_session(Session session);
  // set_session only while the generation is still `expected`; none (and nothing changed)
  // when another sign-in, restore or sign-out came in between.
  std::optional<std::uint64_t> set_session_if(std::uint64_t expected, Session session);
  // Empties the session and raises the generation.
  void clear_session();

  std::uint64_t generation() const { return generation_.load(std::memory_order_acquire); }
  // The status and the generation it belongs to, read together.
  std::pair<AuthStatus, std::uint64_t> status_and_generation() const;

  // (signed in, expiry of the access token); the expiry means something only when signed in.
  std::pair<bool, std::uint64_t> session_expiry() const;
  // Replaces the access token and its expiry of the present session; changes nothing when
  // signed out. The generation stays.
  void update_access_token(std::string token, std::uint64_t expires_unix_nanos);
  // update_access_token only while the generation is still `expected` and a session is
  // present; answers whether it was stored.
  bool update_access_token_if(std::uint64_t expected, std::string token,
                              std::uint64_t expires_unix_nanos);

  AuthStatus session_status() const;
  std::optional<Account> current_account() const;
  std::optional<AccountKey> account_key() const;

  // While nobody is signed in, clears the transport's access token (when `bearer`) and its
  // machine ticket (when `ticket`); answers whether nobody was signed in.
  bool release_transport_if_signed_out(bool bearer, bool ticket);

 private:
  // Under the lock: the transport's bearer becomes the session's (none when it has none).
  void follow_session_locked();
  std::uint64_t store_locked(Session session);
  // Under the lock, with a session present: takes `token` as its access token.
  void renew_locked(std::string& token, std::uint64_t expires_unix_nanos);

  mutable std::mutex mutex_;
  std::optional<Session> current_;
  std::atomic<std::uint64_t> generation_{0};
  std::optional<HttpTransport> transport_;
};

}  // namespace tessaron::core
