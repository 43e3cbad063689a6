// The launcher's one HTTP client: libcurl's multi interface driven by the Boost.Asio runtime
// (socket and timer callbacks, no thread per transfer). HTTP/1.1 only, redirects kept on https
// (plain http only from a loopback http request to a loopback host), time-outs, the system's and
// the built-in root certificates, proxies from the environment. Every transfer can be cancelled.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tessaron/core/base/cancellation.hpp"
#include "tessaron/core/base/error.hpp"

namespace tessaron::core {

struct HttpHeader {
  std::string name;
  std::string value;
  // Carries a secret (a bearer token, a ticket): never logged, never shown.
  bool sensitive = false;
};

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  std::vector<HttpHeader> headers;
  std::string body;
  // A lower limit than the client's for this request's body: a larger body ends the request
  // as a Body error with `too_large` set, and nothing of it is kept.
  std::optional<std::size_t> max_body_bytes = std::nullopt;
  // A final answer outside 200-299 ends at its head: the body is neither read nor kept, and
  // the response carries the status with an empty body.
  bool head_only_unless_success = false;
  // The body carries a secret (a password, a token): curl sends a POST body again on 307 and
  // 308, so a redirect to another scheme, host or port is refused, as for a secret header.
  bool secret_body = false;
};

struct HttpResponse {
  long status = 0;
  std::string body;
};

struct HttpError {
  enum class Stage {
    // Nothing usable arrived: no connection, name resolution, TLS, proxy, a refused URL or
    // redirect, or a time-out before the response head.
    BeforeResponse,
    // The response head arrived, then reading the body failed (or the body was too large).
    Body,
    // The caller's cancellation token was cancelled.
    Cancelled,
  };
  Stage stage = Stage::BeforeResponse;
  // The causes, outermost first; text() joins them into one line.
  std::vector<std::string> chain;
  // The body exceeded the request's or the client's limit ("response too large").
  bool too_large = false;

  [[nodiscard]] std::string text() const;
};

// The Transport error of a request made outside the Connect call (the text is the chain text).
[[nodiscard]] CoreError core_error_from_http(const HttpError& error);

struct HttpClientSettings {
  std::chrono::milliseconds connect_timeout{10'000};
  // From the start of connecting until the whole body has been read.
  std::chrono::milliseconds total_timeout{60'000};
  long max_redirects = 5;
  // A body larger than this ends the request as a Body error "response too large".
  std::size_t max_response_bytes = std::size_t{64} << 20;
  // The operating system's root store; empty: none. A store that exists but yields no usable
  // certificate makes build_http_client fall back to the built-in set alone.
  std::filesystem::path system_roots_file = "/etc/ssl/certs/ca-certificates.crt";
  // Further trusted roots in PEM form (tests give their own CA here).
  std::string extra_roots_pem;
  // Reads the proxy variables; the process environment unless a test replaces it.
  std::function<std::optional<std::string>(const char*)> getenv;
};

// How a streamed body (an object download) is read: no total time-out and no size limit, but
// a stall rule: fewer than `low_speed_bytes` per second for `low_speed_window` ends the
// transfer as a Body error (or BeforeResponse while the head has not arrived).
struct HttpStreamSettings {
  long low_speed_bytes = 1024;
  std::chrono::seconds low_speed_window{30};
};

// The response of a streamed request: its head, then the body chunk by chunk as it arrives.
// Dropping the stream ends the transfer.
class HttpBodyStream {
 public:
  struct State;
  HttpBodyStream(std::shared_ptr<void> owner, std::shared_ptr<State> state);
  HttpBodyStream(HttpBodyStream&&) noexcept = default;
  HttpBodyStream& operator=(HttpBodyStream&&) noexcept = default;
  ~HttpBodyStream();

  [[nodiscard]] long status() const;
  [[nodiscard]] const std::vector<HttpHeader>& headers() const;
  // The first header of this name (case-insensitive), none when absent.
  [[nodiscard]] std::optional<std::string> header(std::string_view name) const;
  // The declared Content-Length, none when absent or not a number.
  [[nodiscard]] std::optional<std::uint64_t> content_length() const;

  // The next bytes of the body, as many as have arrived; an empty text at the end of the body.
  // A broken body is a Body error, a cancelled one a Cancelled error.
  [[nodiscard]] boost::asio::awaitable<std::expected<std::string, HttpError>> next();

 private:
  void close();
  std::shared_ptr<void> owner_;
  std::shared_ptr<State> state_;
};

class HttpClient {
 public:
  struct Impl;
  explicit HttpClient(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

  // Performs one request; completes on the caller's executor. Never throws.
  [[nodiscard]] boost::asio::awaitable<std::expected<HttpResponse, HttpError>> perform(
      HttpRequest request, CancellationToken token = CancellationToken()) const;

  // Sends the request and completes when the final response head has arrived (or the request
  // failed); the body is read from the stream. Redirects are followed as by perform().
  [[nodiscard]] boost::asio::awaitable<std::expected<HttpBodyStream, HttpError>> open(
      HttpRequest request, CancellationToken token = CancellationToken(),
      HttpStreamSettings stream_settings = {}) const;

  // Connections the client has opened so far (for tests of connection reuse).
  [[nodiscard]] std::size_t connections_opened() const;
  // Whether the operating system's roots are trusted (false after the fallback).
  [[nodiscard]] bool trusts_system_roots() const;

 private:
  std::shared_ptr<Impl> impl_;
};

// Builds the shared client on `executor`. When the system root store cannot be used it logs
// the WARN line and builds with the built-in roots alone; a client that cannot be built even
// then is a Transport error "build http client: ..." (fatal to the start-up that needs it).
[[nodiscard]] Result<std::shared_ptr<HttpClient>> build_http_client(
    boost::asio::any_io_executor executor, HttpClientSettings settings = {});

// The URL rule of every request: https, or http to a loopback host (localhost, 127.0.0.0/8,
// ::1). Otherwise a Transport error with the refusal text.
[[nodiscard]] Result<void> check_url(std::string_view url);
// The rule of a redirect from `from` to `to`: `to` passes check_url, and a plain-http target
// only when `from` was plain http to a loopback host as well.
[[nodiscard]] Result<void> check_redirect(std::string_view from, std::string_view to);

struct ProxyChoice {
  std::string proxy;     // empty: direct
  std::string no_proxy;  // hosts that bypass it, as the variable gives them
};
// The proxy for a URL of this scheme ("http" or "https") from HTTP_PROXY / HTTPS_PROXY,
// ALL_PROXY and NO_PROXY, each in lower or upper case (lower case wins).
[[nodiscard]] ProxyChoice proxy_from_environment(
    std::string_view scheme, const std::function<std::optional<std::string>(const char*)>& getenv);

}  // namespace tessaron::core
