// The sign-in side of the test service: the Connect methods Login and Refresh and the
// authentication server's /yggdrasil/authserver/authenticate and /refresh, on every endpoint
// given (under each endpoint's prefix), for a set of scripted accounts. The authentication
// server checks the request the way the real one relies on: compact JSON in the documented
// key order, no empty twoFactorCode, JSON content type, no Authorization, and no machine
// ticket on refresh. Scripts set on the TestService for these routes take precedence, so a
// test scripts errors and odd bodies there.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tessaron/testing/test_service.hpp"

namespace tessaron::testing {

struct ScriptedAccount {
  std::string username;
  std::string password;
  std::string code;  // the second-factor code; empty: the account has no second factor
  std::string profile_id;
  std::string profile_name;
};

class AuthService {
 public:
  AuthService(TestService& service, std::vector<std::size_t> endpoints);
  ~AuthService();
  AuthService(const AuthService&) = delete;
  AuthService& operator=(const AuthService&) = delete;

  void add_account(ScriptedAccount account);
  // The machine verdict's ticket in Login answers; none: answers carry no verdict.
  void set_machine_ticket(std::optional<std::string> ticket);
  // The lifetime of each service access token handed out (expiry = now + lifetime).
  void set_access_lifetime(std::chrono::nanoseconds lifetime);
  // Renames the profile of an account; later authenticate and refresh answers carry the name.
  void rename_profile(const std::string& username, std::string name);

  // Every secret handed out or accepted so far: passwords, codes, tokens, tickets.
  std::vector<std::string> secrets() const;
  // The user a service access token was handed to.
  std::optional<std::string> user_of_access_token(const std::string& token) const;
  // Service refresh tokens that are currently valid.
  std::size_t live_refresh_tokens() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace tessaron::testing
