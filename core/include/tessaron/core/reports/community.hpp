// The community's invite link, read from the community's public configuration document: a JSON
// document on the community's own web host, outside the service's endpoints. Every call asks
// again with a client of its own; nothing is cached and nothing is logged.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "tessaron/core/service/http_client.hpp"

namespace tessaron::core {

inline constexpr std::string_view kCommunityFetchFailed =
    "Не удалось получить настройки сообщества";
inline constexpr std::string_view kCommunityReadFailed =
    "Не удалось прочитать настройки сообщества";

struct CommunityFetchOptions {
  // From the start of connecting until the whole body has been read.
  std::chrono::milliseconds timeout{8'000};
  // The launcher's common client settings; the time-out above replaces their total one.
  HttpClientSettings http;
};

// GET `url` without any header of the launcher's own. The link, or "" when the document holds
// no text under "public_link_discord"; kCommunityFetchFailed when no response head arrived or
// its status is 400 to 599, kCommunityReadFailed when the body cannot be read or is not JSON.
[[nodiscard]] boost::asio::awaitable<std::expected<std::string, std::string>> fetch_discord_invite(
    boost::asio::any_io_executor executor, std::string url, CommunityFetchOptions options = {});

// The text under "public_link_discord" of an object, unchanged; "" for anything else.
[[nodiscard]] std::string discord_link_of(const nlohmann::json& document);

}  // namespace tessaron::core
