// The news list of the page: the service's items (GetNews through the endpoint fail-over) as
// entries with the page's keys. The page is never given an error: a failed fetch is one WARN
// and an empty list.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "tessaron/core/base/error.hpp"
#include "tessaron/core/service/proto/service_messages.hpp"
#include "tessaron/core/state/core_state.hpp"

namespace tessaron::core {

// One item as the page gets it; the optional texts are absent when the item's text is empty.
struct NewsEntry {
  std::string id;
  std::string title;
  std::string body;
  std::int64_t published_at_unix_nanos = 0;
  std::optional<std::string> tag;
  std::optional<std::string> link;
  std::optional<std::string> banner_data_uri;
  friend bool operator==(const NewsEntry&, const NewsEntry&) = default;
};

// The service's items in the order it sent them: NoEndpoint, Transport or App on failure.
[[nodiscard]] boost::asio::awaitable<Result<std::vector<proto::NewsItem>>> fetch_news(
    CoreState& core);

// Item by item in the same order; the texts are moved, nothing is trimmed, sorted or dropped.
[[nodiscard]] std::vector<NewsEntry> news_entries_from_items(std::vector<proto::NewsItem> items);

// [{"id","title","body","publishedAtUnixNanos","tag","link","bannerDataUri"}, ...] with the
// keys in this order, null for an absent text and the time as a full integer.
[[nodiscard]] nlohmann::ordered_json serialize_news_entries(const std::vector<NewsEntry>& entries);

// The `news` command's answer: the entries of fetch_news, or after the WARN "news fetch
// failed: <error>" the empty list.
[[nodiscard]] boost::asio::awaitable<nlohmann::ordered_json> news_list(CoreState& core);

}  // namespace tessaron::core
