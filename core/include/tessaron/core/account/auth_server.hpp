// The two exchanges with the authentication server that every endpoint hosts under
// "<endpoint>/yggdrasil/authserver/": authenticate (the second half of a sign-in) and refresh
// (the restore's renewal of the game session). Plain JSON over POST; neither retries nor fails
// over, and neither logs: the callers choose the base URL and log.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <string>
#include <string_view>

#include "tessaron/core/account/session.hpp"
#include "tessaron/core/base/cancellation.hpp"
#include "tessaron/core/base/error.hpp"
#include "tessaron/core/base/json_reader.hpp"
#include "tessaron/core/service/transport.hpp"

namespace tessaron::core {

inline constexpr std::string_view kMachineTicketHeader = "Tessaron-Machine-Ticket";

struct AuthenticateRequest {
  std::string username;
  std::string password;
  std::string client_token;
  std::string two_factor_code;  // left out of the body when empty
};

struct YggRefreshRequest {
  std::string access_token;
  std::string client_token;
};

struct SelectedProfile {
  std::string id;
  std::string name;
  friend bool operator==(const SelectedProfile&, const SelectedProfile&) = default;
};

struct AuthenticateResponse {
  std::string access_token;
  std::string client_token;
  SelectedProfile selected_profile;
  friend bool operator==(const AuthenticateResponse&, const AuthenticateResponse&) = default;
};

// Compact JSON, keys in this order: agent {"name":"Minecraft","version":1}, username,
// password, clientToken, requestUser false, and twoFactorCode when the code is not empty.
[[nodiscard]] std::string encode_authenticate_request(const AuthenticateRequest& request);
// {"accessToken":…,"clientToken":…,"requestUser":false}
[[nodiscard]] std::string encode_refresh_request(const YggRefreshRequest& request);

// The success body: accessToken, clientToken and selectedProfile {id, name} are required, a
// known key given twice is refused, other keys are skipped.
[[nodiscard]] json::Parsed<AuthenticateResponse> parse_authenticate_response(std::string_view body);

[[nodiscard]] Account account_from(const AuthenticateResponse& response);

// The refusal of a non-2xx answer: App {"second_factor_required" for the error
// "SecondFactorRequiredException" exactly, else "yggdrasil"; errorMessage when the body has
// one, else "<context>: http <status> <reason>"}.
[[nodiscard]] CoreError ygg_error_for(std::string_view context, long status, std::string_view body);

// POST "<base>/yggdrasil/authserver/authenticate", with the transport's machine ticket as
// Tessaron-Machine-Ticket when one is held (also an empty one) and never an Authorization.
[[nodiscard]] boost::asio::awaitable<Result<AuthenticateResponse>> ygg_authenticate(
    HttpTransport transport, std::string base_url, AuthenticateRequest request,
    CancellationToken cancel = {});
// POST "<base>/yggdrasil/authserver/refresh", with neither a ticket nor an Authorization.
[[nodiscard]] boost::asio::awaitable<Result<AuthenticateResponse>> ygg_refresh(
    HttpTransport transport, std::string base_url, YggRefreshRequest request,
    CancellationToken cancel = {});

// "<base without trailing slashes>/yggdrasil/authserver/<exchange>"
[[nodiscard]] std::string auth_server_url(std::string_view base_url, std::string_view exchange);

}  // namespace tessaron::core
