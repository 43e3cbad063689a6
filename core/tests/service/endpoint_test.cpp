/*
 * Unit tests of EndpointPool's fail-over order, using scripted attempts and no network. Scripted
 * drives with_failover on its own io_context, records each base URL in the order it was tried and
 * hands back the pool's result. An unscripted URL answers unreachable, which moves the pool on; a
 * value or any other error ends the run. The tests also check how the current base URL is chosen
 * and updated, and the lookup of an id by base URL.
 */
#include "tessaron/core/service/endpoint.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <map>

namespace tessaron::core {
namespace {

namespace asio = boost::asio;

// A pool whose attempts are scripted per base URL; it records the order in which they ran.
struct Scripted {
  std::map<std::string, CallOutcome<int>> outcomes;
  std::vector<std::string> tried;

  // A fresh io_context per run: co_spawn with use_future, run() until the coroutine ends, then
  // get() for the result.
  Result<int> run(EndpointPool& pool) {
    asio::io_context ioc;
    auto attempt = [this](std::string base) -> asio::awaitable<CallOutcome<int>> {
      tried.push_back(base);
      auto it = outcomes.find(base);
      co_return it == outcomes.end()
          ? CallOutcome<int>(std::unexpected(CallError::unreachable("unreachable " + base)))
          : it->second;
    };
    auto result = asio::co_spawn(ioc, pool.with_failover(attempt), asio::use_future);
    ioc.run();
    return result.get();
  }
};

// The transport is built with a null client; the scripted attempts never use it.
EndpointPool make_pool(std::vector<EndpointConfig> endpoints) {
  return EndpointPool(std::move(endpoints), new_transport(nullptr));
}

TEST(EndpointPool, NoEndpointAtAllFailsWithoutAnAttempt) {
  EndpointPool pool = make_pool({});
  Scripted s;
  EXPECT_EQ(s.run(pool), fail(CoreError::no_endpoint()));
  EXPECT_TRUE(s.tried.empty());
}

// "b2" shares b's URL and is tried only once. When every endpoint fails, nothing becomes current.
// Once a current URL is set it is tried first, then the rest in list order, and a success makes
// the answering URL current.
TEST(EndpointPool, TriesTheCurrentFirstThenTheListOnceEach) {
  EndpointPool pool =
      make_pool({{"a", "https://a"}, {"b", "https://b"}, {"b2", "https://b"}, {"c", "https://c"}});
  Scripted s;
  // When all are unreachable, the last attempt's text comes back as a transport error.
  EXPECT_EQ(s.run(pool), fail(CoreError::transport("unreachable https://c")));
  EXPECT_EQ(s.tried, (std::vector<std::string>{"https://a", "https://b", "https://c"}));
  EXPECT_EQ(pool.current_base_url(), std::nullopt);

  pool.set_current_base_url("https://b");
  s.tried.clear();
  s.outcomes["https://c"] = 7;
  EXPECT_EQ(s.run(pool), 7);
  EXPECT_EQ(s.tried, (std::vector<std::string>{"https://b", "https://a", "https://c"}));
  EXPECT_EQ(pool.current_base_url(), "https://c");

  s.tried.clear();
  EXPECT_EQ(s.run(pool), 7);
  EXPECT_EQ(s.tried, (std::vector<std::string>{"https://c"}));
}

// An app error, a transport error with a status such as 502, or cancellation ends fail-over at b:
// c is not tried and b does not become current.
TEST(EndpointPool, AppTransportAndCancelledStopTheFailOver) {
  const struct {
    CallError error;
    CoreError expected;
  } cases[] = {
      {CallError::app("permission_denied", "no"), CoreError::app("permission_denied", "no")},
      {CallError::transport("http 502 Bad Gateway"), CoreError::transport("http 502 Bad Gateway")},
      {CallError::cancelled(), CoreError::cancelled()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error.text());
    EndpointPool pool = make_pool({{"a", "https://a"}, {"b", "https://b"}, {"c", "https://c"}});
    Scripted s;
    s.outcomes["https://b"] = std::unexpected(c.error);
    s.outcomes["https://c"] = 1;
    EXPECT_EQ(s.run(pool), fail(c.expected));
    EXPECT_EQ(s.tried, (std::vector<std::string>{"https://a", "https://b"}));
    EXPECT_EQ(pool.current_base_url(), std::nullopt);
  }
}

// For a duplicated URL the first id wins. Matching is on the exact string, so a missing trailing
// slash finds nothing.
TEST(EndpointPool, FindsTheFirstIdOfABaseUrl) {
  const EndpointPool pool =
      make_pool({{"main", "https://a/"}, {"mirror", "https://b"}, {"again", "https://a/"}});
  EXPECT_EQ(pool.endpoint_id_for_base_url("https://a/"), "main");
  EXPECT_EQ(pool.endpoint_id_for_base_url("https://b"), "mirror");
  EXPECT_EQ(pool.endpoint_id_for_base_url("https://a"), std::nullopt);
}

}  // namespace
}  // namespace tessaron::core
