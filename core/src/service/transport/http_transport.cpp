// HttpTransport's token cells and the Connect unary call.
#include <mutex>

#include "tessaron/core/base/log.hpp"
#include "tessaron/core/service/transport.hpp"

namespace tessaron::core {

// Both token cells sit behind shared_ptr, so any copy of the transport that copies these pointers
// reads and writes the same token state; the setters below then affect calls already holding a
// copy.
HttpTransport::HttpTransport(std::shared_ptr<HttpClient> client)
    : client_(std::move(client)),
      access_token_(std::make_shared<Cell>()),
      machine_ticket_(std::make_shared<Cell>()) {}

HttpTransport new_transport(std::shared_ptr<HttpClient> client) {
  return HttpTransport(std::move(client));
}

void HttpTransport::set_access_token(std::optional<std::string> token) {
  std::unique_lock lock(access_token_->mutex);
  // The swap runs under the exclusive lock, so readers holding the shared lock never see a
  // half-written value; the previous value leaves in the parameter and is destroyed after the lock
  // is released.
  access_token_->value.swap(token);
}

void HttpTransport::set_machine_ticket(std::optional<std::string> ticket) {
  std::unique_lock lock(machine_ticket_->mutex);
  machine_ticket_->value.swap(ticket);
}

std::optional<std::string> HttpTransport::machine_ticket() const {
  std::shared_lock lock(machine_ticket_->mutex);
  return machine_ticket_->value;
}

// Only tab and printable ASCII from 0x20 to 0x7e pass, so CR, LF, other control bytes, DEL and
// every non-ASCII byte are refused; "ab\r\nX" fails at the '\r', and an empty string passes.
bool header_value_allowed(std::string_view value) {
  for (const char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte != '\t' && (byte < 0x20 || byte > 0x7e)) return false;
  }
  return true;
}

HttpRequest HttpTransport::authorize(HttpRequest request) const {
  std::optional<std::string> token;
  {
    // The token is copied under the shared lock and the lock ends with the block, so the check,
    // the warning and the header building below run without holding it.
    std::shared_lock lock(access_token_->mutex);
    token = access_token_->value;
  }
  if (!token) return request;
  // A token that could break the header is dropped rather than cleaned, and the request goes out
  // with no Authorization header.
  if (!header_value_allowed(*token)) {
    log::warn("tessaron_core::transport",
              "access token holds a byte that cannot go into a header; sent without it");
    return request;
  }
  request.headers.push_back({"Authorization", "Bearer " + *token, true});
  return request;
}

// App errors keep their code and text; Unreachable and Transport both fall through to a transport
// error carrying only the text.
CoreError core_error_from_call(CallError error) {
  switch (error.kind()) {
    case CallError::Kind::App:
      return CoreError::app(error.code(), error.text());
    case CallError::Kind::Cancelled:
      return CoreError::cancelled();
    case CallError::Kind::Unreachable:
    case CallError::Kind::Transport:
      break;
  }
  return CoreError::transport(error.text());
}

std::string connect_url(std::string_view base_url, std::string_view method) {
  while (base_url.ends_with('/')) base_url.remove_suffix(1);
  std::string url(base_url);
  url += '/';
  url += kServiceName;
  url += '/';
  url += method;
  return url;
}

boost::asio::awaitable<CallOutcome<std::string>> unary_call_bytes(HttpTransport transport,
                                                                  std::string base_url,
                                                                  std::string method,
                                                                  std::string request,
                                                                  CancellationToken token) {
  HttpRequest http;
  http.method = "POST";
  http.url = connect_url(base_url, method);
  // Authorization is added before the content headers, so it comes first in the header list.
  http = transport.authorize(std::move(http));
  http.headers.push_back({"Content-Type", "application/proto"});
  http.headers.push_back({"Connect-Protocol-Version", "1"});
  http.body = std::move(request);
  // Login carries the password and Refresh the refresh token.
  http.secret_body = method == "Login" || method == "Refresh";

  auto response = co_await transport.client()->perform(std::move(http), std::move(token));
  if (!response) {
    // Cancellation stays cancellation; a failure while reading the body means the server was
    // reached, so it becomes a transport error; a failure before any response becomes unreachable.
    switch (response.error().stage) {
      case HttpError::Stage::Cancelled:
        co_return std::unexpected(CallError::cancelled());
      case HttpError::Stage::Body:
        co_return std::unexpected(CallError::transport(response.error().text()));
      case HttpError::Stage::BeforeResponse:
        break;
    }
    co_return std::unexpected(CallError::unreachable(response.error().text()));
  }
  // Any 2xx status returns the body bytes unchanged and undecoded.
  if (response->status >= 200 && response->status <= 299) co_return std::move(response->body);
  auto error = parse_connect_error(response->body);
  // A non-2xx body that is not a Connect error yields only "http " plus the status text.
  if (!error)
    co_return std::unexpected(CallError::transport("http " + status_text(response->status)));
  // A code found by two_factor_code replaces the error's own code; a missing message becomes an
  // empty string.
  std::string code = two_factor_code(*error).value_or(error->code);
  co_return std::unexpected(CallError::app(std::move(code), error->message.value_or("")));
}

}  // namespace tessaron::core
