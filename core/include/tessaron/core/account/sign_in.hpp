// The sign-in and its lasting effects: the sequence that turns a user name, a password and a
// second-factor code into service tokens and game credentials (account_login), the login that
// stores them (sign_in), the restore of the last sign-in at start-up (restore_session) and the
// sign-out (sign_out). Sign-ins and restores run one at a time.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "tessaron/core/account/session.hpp"
#include "tessaron/core/base/async_mutex.hpp"
#include "tessaron/core/base/cancellation.hpp"
#include "tessaron/core/base/error.hpp"
#include "tessaron/core/service/proto/service_messages.hpp"
#include "tessaron/core/state/core_state.hpp"

namespace tessaron::core {

inline constexpr std::string_view kCommandsLogTarget = "tessaron_lib::commands";

// What the sign-in, the restore, the token keeper and the sign-out share.
struct AccountServices {
  std::shared_ptr<CoreState> core;
  SessionCell* session = nullptr;
  // Serialises sign-ins and restores: two at once could leave the transport's bearer of one
  // account with the session of the other.
  AsyncMutex* sign_in_lock = nullptr;
  // Serialises the credential writes that go with a session change (the login's saves, the
  // keeper's renewal, the sign-out's deletions), so that none of them lands after a later one.
  AsyncMutex* credentials_lock = nullptr;
  boost::asio::any_io_executor blocking;  // the pool for credential-store calls
};

struct LoginOutcome {
  std::string uuid;
  std::string name;
  std::string endpoint_id;  // empty when no configured endpoint has the answering base URL
  proto::Tokens tokens;
  Account account;
  std::optional<proto::MachineVerdict> machine;
};

// The sign-in sequence: machine proof (when there is an identity), Login with fail-over on
// Unreachable only, the machine ticket, authenticate at the endpoint that answered, the
// service bearer. It touches neither the session nor the credential store.
[[nodiscard]] boost::asio::awaitable<Result<LoginOutcome>> account_login(
    CoreState& core, std::string username, std::string password, std::string code,
    CancellationToken cancel = {});

struct LoginError {
  enum class Kind : std::uint8_t { SecondFactor, Failed };
  Kind kind = Kind::Failed;
  std::string message;
  friend bool operator==(const LoginError&, const LoginError&) = default;
};

[[nodiscard]] LoginError login_error_for(const CoreError& error, std::string_view code);

struct AccountSummary {
  std::string uuid;
  std::string name;
  std::string endpoint_id;
  friend bool operator==(const AccountSummary&, const AccountSummary&) = default;
};

struct SignedIn {
  AccountSummary summary;
  std::uint64_t generation = 0;  // of the new session: the keeper to start serves it
};

// The login command's work: account_login, then the refresh token, the game session and
// selectedAccount are saved and the session is set. Logs "signed in as <name>" or
// "login failed for <username>: <debug>".
[[nodiscard]] boost::asio::awaitable<std::variant<SignedIn, LoginError>> sign_in(
    AccountServices services, std::string username, std::string password, std::string code);

struct Restored {
  AuthStatus status;
  std::optional<std::uint64_t> generation;  // set when this restore stored the session
};

// Brings back the last account's sign-in from selectedAccount and the credential store;
// every failure ends signed out and reaches only the log.
[[nodiscard]] boost::asio::awaitable<Restored> restore_session(AccountServices services);

// Deletes both entries of the signed-in account, clears the session and the bearer.
[[nodiscard]] boost::asio::awaitable<void> sign_out(AccountServices services);

}  // namespace tessaron::core
