// The transport to the network's service: the shared HTTP client with the access-token and
// machine-ticket cells, and the Connect unary call that every service method is made of. A
// call ends in one of four outcomes: success, Unreachable, Transport or App.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <concepts>
#include <expected>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "tessaron/core/base/cancellation.hpp"
#include "tessaron/core/service/http_client.hpp"

namespace tessaron::core {

inline constexpr std::string_view kServiceName = "tessaron.api.v1.LauncherService";

// The three failure outcomes of a call (and the caller's own cancellation).
class CallError {
 public:
  enum class Kind : std::uint8_t {
    Unreachable,  // no usable answer arrived: try another endpoint
    Transport,    // an answer arrived but cannot be used
    App,          // the service answered with a Connect error
    Cancelled,    // the caller cancelled the call
  };
  static CallError unreachable(std::string text) {
    return {Kind::Unreachable, {}, std::move(text)};
  }
  static CallError transport(std::string text) { return {Kind::Transport, {}, std::move(text)}; }
  static CallError app(std::string code, std::string message) {
    return {Kind::App, std::move(code), std::move(message)};
  }
  static CallError cancelled() { return {Kind::Cancelled, {}, "cancelled"}; }

  Kind kind() const { return kind_; }
  // App: the error code (after the second-factor rule); empty otherwise.
  const std::string& code() const { return code_; }
  // App: the message (empty when the service sent none); otherwise the failure's text.
  const std::string& text() const { return text_; }

  friend bool operator==(const CallError&, const CallError&) = default;

 private:
  CallError(Kind kind, std::string code, std::string text)
      : kind_(kind), code_(std::move(code)), text_(std::move(text)) {}
  Kind kind_;
  std::string code_;
  std::string text_;
};

template <class T>
using CallOutcome = std::expected<T, CallError>;

// App -> App, Transport -> Transport, Unreachable -> Transport (its text), Cancelled ->
// Cancelled.
[[nodiscard]] CoreError core_error_from_call(CallError error);

struct ConnectErrorDetail {
  std::string type;
  friend bool operator==(const ConnectErrorDetail&, const ConnectErrorDetail&) = default;
};

// The JSON body of a Connect error answer.
struct ConnectError {
  std::string code;
  std::optional<std::string> message;
  std::optional<std::vector<ConnectErrorDetail>> details;
  friend bool operator==(const ConnectError&, const ConnectError&) = default;
};

// Reads a body as exactly one Connect error, in object form ({"code", "message", "details"})
// or array form ([code, message, details], a detail as [type]); none when it is not one.
[[nodiscard]] std::optional<ConnectError> parse_connect_error(std::string_view body);

// "second_factor_required" when a detail's type ends with "tessaron.api.v1.TwoFactorRequired"
// (case matters); none otherwise.
[[nodiscard]] std::optional<std::string> two_factor_code(const ConnectError& error);

// Whether a header may carry this value: visible ASCII, space and tab only (a CR or LF would
// split the header). A token or ticket that fails is sent as if it were absent.
[[nodiscard]] bool header_value_allowed(std::string_view value);

// "<status> <standard reason phrase>", or "<status> <unknown status code>".
[[nodiscard]] std::string status_text(long status);

// A copyable handle: copies share the client and both token cells.
class HttpTransport {
 public:
  explicit HttpTransport(std::shared_ptr<HttpClient> client);

  void set_access_token(std::optional<std::string> token);
  void set_machine_ticket(std::optional<std::string> ticket);
  [[nodiscard]] std::optional<std::string> machine_ticket() const;

  // Adds "Authorization: Bearer <token>" (marked sensitive) when an access token is set and
  // may go into a header (otherwise WARN, without the value, and no header).
  [[nodiscard]] HttpRequest authorize(HttpRequest request) const;

  [[nodiscard]] const std::shared_ptr<HttpClient>& client() const { return client_; }

 private:
  struct Cell {
    mutable std::shared_mutex mutex;
    std::optional<std::string> value;
  };
  std::shared_ptr<HttpClient> client_;
  std::shared_ptr<Cell> access_token_;
  std::shared_ptr<Cell> machine_ticket_;
};

[[nodiscard]] HttpTransport new_transport(std::shared_ptr<HttpClient> client);

// "<base without trailing slashes>/tessaron.api.v1.LauncherService/<method>".
[[nodiscard]] std::string connect_url(std::string_view base_url, std::string_view method);

// The Connect unary call up to the decoding: the body of a 2xx answer, or a failure outcome.
[[nodiscard]] boost::asio::awaitable<CallOutcome<std::string>> unary_call_bytes(
    HttpTransport transport, std::string base_url, std::string method, std::string request,
    CancellationToken token = CancellationToken());

namespace detail {
inline std::string decode_error_text(const std::string& text) {
  return text;
}
template <class E>
requires requires(const E& e) {
  { e.text() } -> std::convertible_to<std::string>;
}
std::string decode_error_text(const E& e) {
  return std::string(e.text());
}
}  // namespace detail

// The Connect unary call: POST of `request` (protobuf bytes) to connect_url(base_url, method);
// a 2xx body goes through `decode` (bytes -> std::expected<T, E>), whose failure becomes
// Transport "decode: <text>".
template <class Decode>
auto unary_call(HttpTransport transport, std::string base_url, std::string method,
                std::string request, Decode decode, CancellationToken token = CancellationToken())
    -> boost::asio::awaitable<
        CallOutcome<typename std::invoke_result_t<Decode&, std::string_view>::value_type>> {
  auto body = co_await unary_call_bytes(std::move(transport), std::move(base_url),
                                        std::move(method), std::move(request), std::move(token));
  if (!body) co_return std::unexpected(std::move(body.error()));
  auto decoded = decode(std::string_view(*body));
  if (!decoded) {
    co_return std::unexpected(
        CallError::transport("decode: " + detail::decode_error_text(decoded.error())));
  }
  co_return std::move(*decoded);
}

}  // namespace tessaron::core
