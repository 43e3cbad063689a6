#include "tessaron/testing/auth_service.hpp"

#include <map>
#include <mutex>
#include <nlohmann/json.hpp>

#include "tessaron/api/v1/launcher.pb.h"

namespace tessaron::testing {

namespace pb = ::tessaron::api::v1;
using Json = nlohmann::ordered_json;

namespace {

Reply json_reply(unsigned status, const Json& body) {
  return Reply::raw(status, body.dump(), "application/json");
}

Reply ygg_refusal(unsigned status, std::string error, std::string message) {
  return json_reply(status,
                    Json{{"error", std::move(error)}, {"errorMessage", std::move(message)}});
}

Reply bad_request(std::string message) {
  return ygg_refusal(400, "IllegalArgumentException", std::move(message));
}

// Wall-clock time rather than steady_clock, because the results are sent as absolute Unix expiry
// times.
std::int64_t unix_nanos_now() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The keys of a JSON object in their order of appearance.
std::vector<std::string> keys_of(const Json& object) {
  // Relies on ordered_json keeping insertion order, so the result is the order of the keys in the
  // request body.
  std::vector<std::string> keys;
  for (const auto& item : object.items()) keys.push_back(item.key());
  return keys;
}

}  // namespace

struct AuthService::State {
  mutable std::mutex mutex;
  std::map<std::string, ScriptedAccount> accounts;  // by user name
  // Empty optional means no machine is issued at login and any ticket header at authenticate is
  // refused.
  std::optional<std::string> machine_ticket;
  std::chrono::nanoseconds access_lifetime = std::chrono::hours(1);
  // token -> user, endpoint: a refresh token is good only at the endpoint that issued it
  std::map<std::string, std::pair<std::string, std::size_t>> refresh_tokens;
  std::map<std::string, std::string> access_tokens;                        // token -> user
  std::map<std::string, std::pair<std::string, std::string>> game_tokens;  // token -> user, client
  // Every secret handed in or issued, in order, for secrets() to report.
  std::vector<std::string> secrets;
  // Shared by every token kind, so no two tokens ever share a number.
  unsigned next = 1;

  // With next at 1, issue("svc-access") returns "svc-access-1-secret" and leaves next at 2.
  std::string issue(const std::string& kind) {
    std::string token = kind + "-" + std::to_string(next++) + "-secret";
    secrets.push_back(token);
    return token;
  }

  // Issues an access and refresh pair and registers both: access maps to the user, refresh maps to
  // the user and the issuing endpoint. Access lasts access_lifetime (one hour unless set), refresh
  // thirty days. Access tokens are never removed, so user_of_access_token still resolves expired
  // ones.
  pb::Tokens service_tokens(const std::string& user, std::size_t endpoint) {
    pb::Tokens tokens;
    tokens.set_access(issue("svc-access"));
    access_tokens[tokens.access()] = user;
    tokens.set_access_expires_unix_nanos(unix_nanos_now() + access_lifetime.count());
    const std::string refresh = issue("svc-refresh");
    tokens.set_refresh(refresh);
    tokens.set_refresh_expires_unix_nanos(
        unix_nanos_now() + std::chrono::nanoseconds(std::chrono::hours(24 * 30)).count());
    refresh_tokens[refresh] = {user, endpoint};
    return tokens;
  }

  // Issues a single-use access token bound to `client_token`. The profile name is read from the
  // current account, so a rename_profile shows up in the next answer.
  Json game_answer(const ScriptedAccount& account, const std::string& client_token) {
    const std::string access = issue("ygg-access");
    game_tokens[access] = {account.username, client_token};
    const Json profile{{"id", account.profile_id}, {"name", account.profile_name}};
    return Json{{"accessToken", access},
                {"clientToken", client_token},
                {"selectedProfile", profile},
                {"availableProfiles", Json::array({profile})},
                {"user", Json{{"id", account.profile_id}, {"properties", Json::array()}}}};
  }

  // Checks run in this order: decoding, credentials, then the second factor. An unknown user and a
  // wrong password get the same refusal. A missing code carries kTwoFactorDetailType, while a
  // wrong code gets a different message.
  Reply login(const RecordedRequest& request) {
    pb::LoginRequest login;
    if (!login.ParseFromString(request.body)) {
      return connect_error(400, "invalid_argument", "request does not decode");
    }
    std::lock_guard lock(mutex);
    auto it = accounts.find(login.username());
    if (it == accounts.end() || it->second.password != login.password()) {
      return connect_error(401, "unauthenticated", "invalid credentials");
    }
    const ScriptedAccount& account = it->second;
    if (!account.code.empty() && login.second_factor_code().empty()) {
      return connect_error(401, "unauthenticated", "second factor required",
                           {std::string(kTwoFactorDetailType)});
    }
    if (!account.code.empty() && login.second_factor_code() != account.code) {
      return connect_error(401, "unauthenticated", "invalid credentials: wrong code");
    }
    pb::LoginResponse response;
    *response.mutable_tokens() = service_tokens(account.username, request.endpoint);
    // A fixed machine id goes with whatever ticket was configured.
    if (machine_ticket) {
      response.mutable_machine()->set_machine_id("machine-1");
      response.mutable_machine()->set_machine_ticket(*machine_ticket);
    }
    return Reply::message(response.SerializeAsString());
  }

  // Takes the lock before the lookup so that two concurrent refreshes with one token cannot both
  // succeed.
  Reply refresh(const RecordedRequest& request) {
    pb::RefreshRequest refresh;
    if (!refresh.ParseFromString(request.body)) {
      return connect_error(400, "invalid_argument", "request does not decode");
    }
    std::lock_guard lock(mutex);
    auto it = refresh_tokens.find(refresh.refresh_token());
    // A token issued at endpoint 0 and presented at endpoint 1 is refused but not erased, so it
    // still works once at endpoint 0.
    if (it == refresh_tokens.end() || it->second.second != request.endpoint) {
      return connect_error(401, "unauthenticated", "session expired");
    }
    const std::string user = it->second.first;
    refresh_tokens.erase(it);  // each refresh token is good for one renewal
    pb::RefreshResponse response;
    *response.mutable_tokens() = service_tokens(user, request.endpoint);
    return Reply::message(response.SerializeAsString());
  }

  // The checks both authentication-server exchanges share; none when the request is sound.
  static std::optional<Reply> check_shape(const RecordedRequest& request, Json& body,
                                          const std::vector<std::string>& keys) {
    if (request.header("Content-Type") != "application/json") {
      return bad_request("content type must be application/json");
    }
    if (request.header("Authorization")) return bad_request("no Authorization expected");
    // The non-throwing parse yields a discarded value on malformed input instead of an exception.
    body = Json::parse(request.body, nullptr, false);
    if (body.is_discarded() || !body.is_object()) return bad_request("body is not a JSON object");
    // Re-dumping must reproduce the exact bytes. Any whitespace, a different number or escape
    // spelling, or a reordered key therefore fails here.
    if (body.dump() != request.body) return bad_request("body is not compact JSON");
    if (keys_of(body) != keys) return bad_request("keys out of order or unexpected");
    // The key list has already made sure requestUser is present, so indexing does not add it; only
    // JSON false passes.
    if (body["requestUser"] != false) return bad_request("requestUser must be false");
    return std::nullopt;
  }

  Reply authenticate(const RecordedRequest& request) {
    Json body;
    std::vector<std::string> keys{"agent", "username", "password", "clientToken", "requestUser"};
    {
      // A separate lenient parse decides whether twoFactorCode is an allowed sixth key. The strict
      // checks in check_shape still apply to the real body.
      const Json probe = Json::parse(request.body, nullptr, false);
      if (probe.is_object() && probe.contains("twoFactorCode")) keys.push_back("twoFactorCode");
    }
    if (auto refused = check_shape(request, body, keys)) return *refused;
    if (body["agent"] != Json{{"name", "Minecraft"}, {"version", 1}}) {
      return bad_request("unexpected agent");
    }
    if (body.contains("twoFactorCode") && body["twoFactorCode"] == "") {
      return bad_request("an empty twoFactorCode must be left out");
    }
    // Without the header no ticket check is made. With it, the ticket must equal the configured
    // one.
    if (const auto ticket = request.header("Tessaron-Machine-Ticket")) {
      // This lock is scoped to the if block and released before the one below. std::mutex is not
      // recursive, so the two must never overlap.
      std::lock_guard lock(mutex);
      if (!machine_ticket || *machine_ticket != *ticket) {
        return ygg_refusal(403, "ForbiddenOperationException", "machine ticket not recognised");
      }
    }
    std::lock_guard lock(mutex);
    auto it = accounts.find(body["username"].get<std::string>());
    if (it == accounts.end() || it->second.password != body["password"].get<std::string>()) {
      return ygg_refusal(403, "ForbiddenOperationException",
                         "Invalid credentials. Invalid username or password.");
    }
    const ScriptedAccount& account = it->second;
    // A missing code reads as empty here; an explicit empty code was already refused above.
    const std::string code = body.value("twoFactorCode", "");
    if (!account.code.empty() && code.empty()) {
      return ygg_refusal(401, "SecondFactorRequiredException", "Second factor required");
    }
    if (!account.code.empty() && code != account.code) {
      return ygg_refusal(403, "ForbiddenOperationException", "Invalid credentials. Wrong code.");
    }
    return json_reply(200, game_answer(account, body["clientToken"].get<std::string>()));
  }

  // The machine ticket header is refused before any shape check, so such a request gets that
  // message whatever its body is.
  Reply ygg_refresh(const RecordedRequest& request) {
    if (request.header("Tessaron-Machine-Ticket")) return bad_request("no machine ticket expected");
    Json body;
    if (auto refused = check_shape(request, body, {"accessToken", "clientToken", "requestUser"})) {
      return *refused;
    }
    std::lock_guard lock(mutex);
    auto it = game_tokens.find(body["accessToken"].get<std::string>());
    if (it == game_tokens.end() || it->second.second != body["clientToken"].get<std::string>()) {
      return ygg_refusal(403, "ForbiddenOperationException", "Invalid token.");
    }
    // Copied before the erase, because the erase destroys the map entry that `it` refers to.
    const auto [user, client] = it->second;
    game_tokens.erase(it);
    // Reuses the client token from the old entry. accounts.at cannot miss, since game tokens are
    // only issued for stored accounts and accounts are never removed.
    return json_reply(200, game_answer(accounts.at(user), client));
  }
};

AuthService::AuthService(TestService& service, std::vector<std::size_t> endpoints)
    : state_(std::make_shared<State>()) {
  const std::weak_ptr<State> weak = state_;
  // Turns a State member into a handler that locks the weak_ptr for each request.
  auto route = [weak](Reply (State::*member)(const RecordedRequest&)) {
    return [weak, member](const RecordedRequest& request) {
      auto state = weak.lock();
      if (!state) return Reply::raw(503, "auth service gone\n");
      return ((*state).*member)(request);
    };
  };
  // Registers four routes on each endpoint; an empty list registers none.
  for (const std::size_t e : endpoints) {
    service.handle(e, "POST", connect_path("Login"), route(&State::login));
    service.handle(e, "POST", connect_path("Refresh"), route(&State::refresh));
    service.handle(e, "POST", "/yggdrasil/authserver/authenticate", route(&State::authenticate));
    service.handle(e, "POST", "/yggdrasil/authserver/refresh", route(&State::ygg_refresh));
  }
}

AuthService::~AuthService() = default;

void AuthService::add_account(ScriptedAccount account) {
  std::lock_guard lock(state_->mutex);
  state_->secrets.push_back(account.password);
  if (!account.code.empty()) state_->secrets.push_back(account.code);
  // Copied first because `account` is moved from on the next line. Adding an existing username
  // replaces that account.
  const std::string user = account.username;
  state_->accounts[user] = std::move(account);
}

void AuthService::set_machine_ticket(std::optional<std::string> ticket) {
  std::lock_guard lock(state_->mutex);
  // An empty ticket is stored but not added to secrets.
  if (ticket && !ticket->empty()) state_->secrets.push_back(*ticket);
  state_->machine_ticket = std::move(ticket);
}

void AuthService::set_access_lifetime(std::chrono::nanoseconds lifetime) {
  std::lock_guard lock(state_->mutex);
  state_->access_lifetime = lifetime;
}

void AuthService::rename_profile(const std::string& username, std::string name) {
  std::lock_guard lock(state_->mutex);
  // Throws std::out_of_range for an unknown user.
  state_->accounts.at(username).profile_name = std::move(name);
}

std::vector<std::string> AuthService::secrets() const {
  std::lock_guard lock(state_->mutex);
  return state_->secrets;
}

// Looks only at service access tokens; tokens from the JSON exchanges are kept separately and are
// not found here.
std::optional<std::string> AuthService::user_of_access_token(const std::string& token) const {
  std::lock_guard lock(state_->mutex);
  auto it = state_->access_tokens.find(token);
  if (it == state_->access_tokens.end()) return std::nullopt;
  return it->second;
}

// Each login adds one; each successful refresh removes one and adds one.
std::size_t AuthService::live_refresh_tokens() const {
  std::lock_guard lock(state_->mutex);
  return state_->refresh_tokens.size();
}

}  // namespace tessaron::testing
