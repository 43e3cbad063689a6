/*
 * Builds, sends and reads the auth server's two exchanges, authenticate and refresh, as JSON
 * POSTs. ygg_authenticate and ygg_refresh each encode their request and wrap it with json_post,
 * which marks the body secret, then hand it to exchange. exchange performs the request on the
 * transport's client and turns a cancel, a transport error, a status outside 2xx or an undecodable
 * body into a CoreError. Error bodies are decoded lossily and searched for the
 * "error"/"errorMessage" pair, and a second-factor demand gets a code of its own. account_from
 * turns a parsed answer into an Account.
 */
#include "tessaron/core/account/auth_server.hpp"

#include <nlohmann/json.hpp>
#include <optional>

#include "tessaron/core/base/log.hpp"
#include "tessaron/core/base/utf8.hpp"
#include "tessaron/core/service/http_client.hpp"

namespace tessaron::core {

namespace asio = boost::asio;
using Json = nlohmann::ordered_json;

namespace {

constexpr std::string_view kTransportTarget = "tessaron_core::transport";

// Indent -1 writes everything on one line with no added whitespace; the replace handler puts
// U+FFFD in place of invalid UTF-8 instead of throwing.
std::string compact(const Json& body) {
  // Non-ASCII characters are written as they are; the page only ever sends valid UTF-8.
  return body.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// On failure the reader's error is passed on and `out` keeps its old value.
json::Status take_string(json::Reader& reader, std::string& out) {
  auto value = reader.string();
  if (!value) return std::unexpected(std::move(value.error()));
  out = std::move(*value);
  return {};
}

// A string, or null / absent.
json::Status take_optional_string(json::Reader& reader, std::optional<std::string>& out) {
  // An explicit null clears `out`; any other value that is not a string fails inside
  // reader.string().
  if (reader.take_null()) {
    out.reset();
    return {};
  }
  auto value = reader.string();
  if (!value) return std::unexpected(std::move(value.error()));
  out = std::move(*value);
  return {};
}

// Both fields are optional, so a body that carries only one of them still parses.
struct YggError {
  std::optional<std::string> error;
  std::optional<std::string> error_message;
};

// Field index 0 is "error" and 1 is "errorMessage". Any parse failure gives none rather than an
// error, so ygg_error_for falls back to a message built from the status.
std::optional<YggError> parse_ygg_error(std::string_view body) {
  auto parsed = json::read_document<YggError>(body, [](json::Reader& reader) {
    YggError out;
    auto status = reader.record(
        "YggError", {{"error"}, {"errorMessage"}}, [&](std::size_t field) -> json::Status {
          return take_optional_string(reader, field == 0 ? out.error : out.error_message);
        });
    if (!status) return json::Parsed<YggError>(std::unexpected(std::move(status.error())));
    return json::Parsed<YggError>(std::move(out));
  });
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

// Both exchanges carry secrets in the body (the password and code, the game tokens).
HttpRequest json_post(std::string url, std::string body) {
  HttpRequest request;
  request.method = "POST";
  request.url = std::move(url);
  request.headers.push_back({"Content-Type", "application/json"});
  request.body = std::move(body);
  request.secret_body = true;
  return request;
}

// The shared tail of both exchanges. `context` only names the exchange in a message built from the
// status, such as "refresh".
asio::awaitable<Result<AuthenticateResponse>> exchange(HttpTransport transport, HttpRequest request,
                                                       std::string_view context,
                                                       CancellationToken cancel) {
  auto response = co_await transport.client()->perform(std::move(request), std::move(cancel));
  if (!response) {
    // A cancel is mapped to CoreError::cancelled and not to a transport error, so callers can tell
    // a cancel from a failure.
    if (response.error().stage == HttpError::Stage::Cancelled)
      co_return fail(CoreError::cancelled());
    co_return fail(core_error_from_http(response.error()));
  }
  // Any status outside 200–299, for example 301 or 403, goes to ygg_error_for together with the
  // raw body.
  if (response->status < 200 || response->status > 299) {
    co_return fail(ygg_error_for(context, response->status, response->body));
  }
  auto parsed = parse_authenticate_response(response->body);
  // A 2xx body that does not fit the expected record is reported as a body-stage HTTP error
  // carrying the parser's text.
  if (!parsed) {
    co_return fail(core_error_from_http(
        HttpError{HttpError::Stage::Body, {"error decoding response body", parsed.error()}}));
  }
  co_return std::move(*parsed);
}

}  // namespace

// Trailing slashes are trimmed first: "a/b//" with "refresh" gives
// "a/b/yggdrasil/authserver/refresh".
std::string auth_server_url(std::string_view base_url, std::string_view exchange) {
  while (base_url.ends_with('/')) base_url.remove_suffix(1);
  std::string url(base_url);
  url += "/yggdrasil/authserver/";
  url += exchange;
  return url;
}

std::string encode_authenticate_request(const AuthenticateRequest& request) {
  Json body = Json::object();
  body["agent"] = Json{{"name", "Minecraft"}, {"version", 1}};
  body["username"] = request.username;
  body["password"] = request.password;
  body["clientToken"] = request.client_token;
  // requestUser is false because parse_authenticate_response reads only the tokens and
  // selectedProfile.
  body["requestUser"] = false;
  // When the code is empty, the field is left out of the body altogether.
  if (!request.two_factor_code.empty()) body["twoFactorCode"] = request.two_factor_code;
  return compact(body);
}

std::string encode_refresh_request(const YggRefreshRequest& request) {
  Json body = Json::object();
  body["accessToken"] = request.access_token;
  body["clientToken"] = request.client_token;
  body["requestUser"] = false;
  return compact(body);
}

// Field indexes follow the list order: 0 is accessToken, 1 is clientToken, and anything else is
// selectedProfile. That last one is read as a nested record whose index 0 is id and whose index 1
// is name.
json::Parsed<AuthenticateResponse> parse_authenticate_response(std::string_view body) {
  return json::read_document<AuthenticateResponse>(body, [](json::Reader& reader) {
    AuthenticateResponse out;
    auto status = reader.record(
        "AuthenticateResponse",
        {{"accessToken", true}, {"clientToken", true}, {"selectedProfile", true}},
        [&](std::size_t field) -> json::Status {
          if (field == 0) return take_string(reader, out.access_token);
          if (field == 1) return take_string(reader, out.client_token);
          return reader.record("SelectedProfile", {{"id", true}, {"name", true}},
                               [&](std::size_t inner) -> json::Status {
                                 return take_string(reader, inner == 0 ? out.selected_profile.id
                                                                       : out.selected_profile.name);
                               });
        });
    if (!status)
      return json::Parsed<AuthenticateResponse>(std::unexpected(std::move(status.error())));
    return json::Parsed<AuthenticateResponse>(std::move(out));
  });
}

Account account_from(const AuthenticateResponse& response) {
  return Account{response.selected_profile.id, response.selected_profile.name,
                 response.access_token, response.client_token};
}

// The code is "second_factor_required" only when "error" is exactly that exception name; otherwise
// it is "yggdrasil". The message is the server's errorMessage when it has one, else the context,
// ": http " and the status text.
CoreError ygg_error_for(std::string_view context, long status, std::string_view body) {
  // Lossy decoding lets a body that is not valid UTF-8 still be searched for the error fields.
  const std::string text = utf8::decode_lossy(body);
  const YggError error = parse_ygg_error(text).value_or(YggError{});
  std::string code = error.error && *error.error == "SecondFactorRequiredException"
                         ? "second_factor_required"
                         : "yggdrasil";
  std::string message = error.error_message
                            ? *error.error_message
                            : std::string(context) + ": http " + status_text(status);
  return CoreError::app(std::move(code), std::move(message));
}

asio::awaitable<Result<AuthenticateResponse>> ygg_authenticate(HttpTransport transport,
                                                               std::string base_url,
                                                               AuthenticateRequest request,
                                                               CancellationToken cancel) {
  HttpRequest http =
      json_post(auth_server_url(base_url, "authenticate"), encode_authenticate_request(request));
  // The password is wiped once it is encoded, so its plaintext remains only in the request body.
  wipe(request.password);
  // The machine ticket goes only on authenticate, and only if every byte may appear in a header.
  // Otherwise the request is sent without it instead of failing.
  if (auto ticket = transport.machine_ticket()) {
    if (header_value_allowed(*ticket)) {
      http.headers.push_back({std::string(kMachineTicketHeader), std::move(*ticket), true});
    } else {
      log::warn(kTransportTarget,
                "machine ticket holds a byte that cannot go into a header; sent without it");
    }
  }
  auto answer =
      co_await exchange(std::move(transport), std::move(http), "authenticate", std::move(cancel));
  co_return answer;
}

asio::awaitable<Result<AuthenticateResponse>> ygg_refresh(HttpTransport transport,
                                                          std::string base_url,
                                                          YggRefreshRequest request,
                                                          CancellationToken cancel) {
  HttpRequest http =
      json_post(auth_server_url(base_url, "refresh"), encode_refresh_request(request));
  auto answer =
      co_await exchange(std::move(transport), std::move(http), "refresh", std::move(cancel));
  co_return answer;
}

}  // namespace tessaron::core
