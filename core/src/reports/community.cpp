/*
 * Fetches a JSON document over HTTP and extracts the Discord invite link from it. Each failure
 * maps to one of two fixed messages: kCommunityFetchFailed when no usable reply arrived,
 * kCommunityReadFailed when a reply arrived but could not be read.
 */
#include "tessaron/core/reports/community.hpp"

namespace tessaron::core {

boost::asio::awaitable<std::expected<std::string, std::string>> fetch_discord_invite(
    boost::asio::any_io_executor executor, std::string url, CommunityFetchOptions options) {
  using Failed = std::unexpected<std::string>;
  // The caller's overall timeout replaces whatever total timeout the HTTP options carried.
  options.http.total_timeout = options.timeout;
  auto client = build_http_client(std::move(executor), std::move(options.http));
  if (!client) co_return Failed(std::string(kCommunityFetchFailed));

  HttpRequest request;
  request.url = std::move(url);
  // An error status is decided by its head; its body is of no interest.
  request.head_only_unless_success = true;
  auto response = co_await (*client)->perform(std::move(request));
  if (!response) {
    // A failure at the Body stage means the status line and headers were received, so it is
    // reported as a read failure rather than a fetch failure.
    const bool head_arrived = response.error().stage == HttpError::Stage::Body;
    co_return Failed(std::string(head_arrived ? kCommunityReadFailed : kCommunityFetchFailed));
  }
  if (response->status >= 400 && response->status <= 599) {
    co_return Failed(std::string(kCommunityFetchFailed));
  }
  // Parsed without exceptions; malformed JSON yields a discarded value instead of throwing.
  const auto document = nlohmann::json::parse(response->body, nullptr, false);
  if (document.is_discarded()) co_return Failed(std::string(kCommunityReadFailed));
  co_return discord_link_of(document);
}

// Returns an empty string when the document is not an object or lacks a string
// "public_link_discord", so success can carry an empty link.
std::string discord_link_of(const nlohmann::json& document) {
  if (!document.is_object()) return {};
  const auto it = document.find("public_link_discord");
  if (it == document.end() || !it->is_string()) return {};
  return it->get<std::string>();
}

}  // namespace tessaron::core
