/*
 * Fetches news items through the endpoint fail-over and turns them into a JSON array for the
 * caller. Items become NewsEntry values, with empty optional text mapped to absent. The entries
 * are then serialized with fixed camelCase keys, with absent text as JSON null. news_list never
 * fails: a fetch error is logged and yields an empty array.
 */
#include "tessaron/core/reports/news.hpp"

#include "tessaron/core/base/log.hpp"
#include "tessaron/core/service/rpc.hpp"

namespace tessaron::core {
namespace {

namespace asio = boost::asio;
using Json = nlohmann::ordered_json;

constexpr std::string_view kCommandsTarget = "tessaron_lib::commands";

// Maps the empty string to nullopt, so an unset text field is represented only once.
std::optional<std::string> unless_empty(std::string text) {
  if (text.empty()) return std::nullopt;
  return text;
}

Json text_or_null(const std::optional<std::string>& text) {
  return text ? Json(*text) : Json(nullptr);
}

}  // namespace

asio::awaitable<Result<std::vector<proto::NewsItem>>> fetch_news(CoreState& core) {
  const HttpTransport transport = core.transport();
  // The transport is copied into the attempt so each fail-over try can run on its own given base
  // URL.
  auto attempt = [transport](std::string base) { return rpc_get_news(transport, std::move(base)); };
  auto response = co_await core.endpoint_pool().with_failover(attempt);
  if (!response) co_return fail(std::move(response.error()));
  co_return std::move(response->items);
}

// Moves the strings out of `items`, which is why the items are taken by value.
std::vector<NewsEntry> news_entries_from_items(std::vector<proto::NewsItem> items) {
  std::vector<NewsEntry> entries;
  entries.reserve(items.size());
  for (proto::NewsItem& item : items) {
    entries.push_back(NewsEntry{
        .id = std::move(item.id),
        .title = std::move(item.title),
        .body = std::move(item.body),
        .published_at_unix_nanos = item.published_at_unix_nanos,
        .tag = unless_empty(std::move(item.tag)),
        .link = unless_empty(std::move(item.link)),
        .banner_data_uri = unless_empty(std::move(item.banner_data_uri)),
    });
  }
  return entries;
}

// ordered_json keeps the keys in the order they are assigned here.
Json serialize_news_entries(const std::vector<NewsEntry>& entries) {
  Json list = Json::array();
  for (const NewsEntry& entry : entries) {
    Json object = Json::object();
    object["id"] = entry.id;
    object["title"] = entry.title;
    object["body"] = entry.body;
    object["publishedAtUnixNanos"] = entry.published_at_unix_nanos;
    object["tag"] = text_or_null(entry.tag);
    object["link"] = text_or_null(entry.link);
    object["bannerDataUri"] = text_or_null(entry.banner_data_uri);
    list.push_back(std::move(object));
  }
  return list;
}

asio::awaitable<Json> news_list(CoreState& core) {
  auto items = co_await fetch_news(core);
  if (!items) {
    // A failed fetch is only logged; the caller gets an empty list, not an error.
    log::warn(kCommandsTarget, "news fetch failed: " + items.error().display());
    co_return serialize_news_entries({});
  }
  co_return serialize_news_entries(news_entries_from_items(std::move(*items)));
}

}  // namespace tessaron::core
