/*
 * Integration tests of EndpointPool and the HTTP transport against the loopback test service. A
 * closed port or a bad scheme is unreachable and moves the pool on. A Connect error document is an
 * answer and stops it. The result of an all-unreachable run is the last endpoint's text. Proxy
 * variables are read through the client's getenv. Each test builds a pool over the fixture's
 * transport and drives it with the fixture's run.
 */
#include "service/integration/transport_fixture.hpp"
#include "tessaron/core/service/endpoint.hpp"
#include "tessaron/testing/closed_port.hpp"

namespace tessaron::core {
namespace {

// A decoder that accepts any bytes as text, so only transport and service errors can fail a call.
std::expected<std::string, std::string> as_text(std::string_view bytes) {
  return std::string(bytes);
}

TEST_F(TransportFixture, FailsOverPastUnreachableEndpointsAndStopsAtAnAnswer) {
  // A loopback port with nothing listening, so connecting to it is refused.
  const ts::ClosedLoopbackPort closed_port;
  const std::string closed = "http://127.0.0.1:" + std::to_string(closed_port.port());
  const std::size_t refusing = service_.add_endpoint();
  // TLS and the "/v1" prefix become part of this endpoint's base URL.
  const std::size_t healthy = service_.add_endpoint({.tls = true, .prefix = "/v1"});
  const std::size_t spare = service_.add_endpoint();
  service_.script_connect(refusing, "ListProfiles",
                          ts::connect_error(403, "permission_denied", "account locked"));
  service_.script_connect(healthy, "ListProfiles", ts::Reply::message("profiles"));
  service_.script_connect(spare, "ListProfiles", ts::Reply::message("spare"));

  // "refusing" is listed after "healthy", so its 403 script is never reached once "healthy"
  // answers.
  EndpointPool pool({{"gone", closed},
                     {"healthy", service_.base_url(healthy)},
                     {"refusing", service_.base_url(refusing)},
                     {"spare", service_.base_url(spare)}},
                    transport());
  // An attempt that makes two calls on the same base URL, as the machine check does.
  const HttpTransport t = pool.transport();
  // Either call failing returns at once, so the pool sees the first failure.
  auto attempt = [t](std::string base) -> asio::awaitable<CallOutcome<std::string>> {
    auto first = co_await unary_call(t, base, "ListProfiles", "", as_text);
    if (!first) co_return first;
    auto second = co_await unary_call(t, base, "ListProfiles", "", as_text);
    if (!second) co_return second;
    co_return *first + "+" + *second;
  };

  EXPECT_EQ(run(pool.with_failover(attempt)), "profiles+profiles");
  EXPECT_EQ(pool.current_base_url(), service_.base_url(healthy));
  EXPECT_EQ(service_.requests(healthy).size(), 2u);
  EXPECT_TRUE(service_.requests(refusing).empty());

  // The current endpoint now answers with an error: it is returned, nobody else is asked.
  service_.script_connect(healthy, "ListProfiles",
                          ts::connect_error(500, "internal", "database down"));
  // An error answer from the current endpoint is returned as an app error; the endpoint stays
  // current and the spare is not asked.
  EXPECT_EQ(run(pool.with_failover(attempt)), fail(CoreError::app("internal", "database down")));
  EXPECT_TRUE(service_.requests(spare).empty());
  EXPECT_EQ(pool.current_base_url(), service_.base_url(healthy));
}

// An ftp base URL and an endpoint that closes before sending the response head are both
// unreachable. The result is the last one's transport text.
TEST_F(TransportFixture, AllEndpointsUnreachableGivesTheLastText) {
  const std::size_t silent = service_.add_endpoint();
  service_.script_connect(silent, "ListProfiles",
                          ts::Reply::message("x").with_fault(ts::Fault::CloseBeforeHead));
  EndpointPool pool({{"bad", "ftp://127.0.0.1/"}, {"silent", service_.base_url(silent)}},
                    transport());
  const HttpTransport t = pool.transport();
  auto attempt = [t](std::string base) { return unary_call(t, base, "ListProfiles", "", as_text); };
  const auto result = run(pool.with_failover(attempt));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), CoreError::Kind::Transport);
  // rfind at position 0 is a prefix test on the error text.
  EXPECT_EQ(result.error().text().rfind("Server returned nothing", 0), 0u) << result.error().text();
  EXPECT_EQ(pool.current_base_url(), std::nullopt);
}

// The proxy variable is found in upper or lower case. NO_PROXY covering the target host bypasses
// the proxy.
TEST_F(TransportFixture, SendsThroughTheProxyNamedInEitherCase) {
  const std::size_t proxy = service_.add_endpoint();
  const std::size_t target = service_.add_endpoint();
  service_.script_connect(target, "ListProfiles", ts::Reply::message("direct"));
  const std::string proxy_url = "http://127.0.0.1:" + std::to_string(service_.port(proxy));
  const auto client_with = [&](std::map<std::string, std::string> env) {
    HttpClientSettings settings;
    settings.getenv = [env](const char* name) -> std::optional<std::string> {
      auto it = env.find(name);
      if (it == env.end()) return std::nullopt;
      return it->second;
    };
    // value() assumes the client builds; the settings differ only in the environment.
    return new_transport(build_http_client(ioc_.get_executor(), std::move(settings)).value());
  };
  const std::string base = service_.base_url(target);

  // The proxy (our service) sees the absolute URL and answers 404 itself.
  const auto through = call_with(client_with({{"HTTP_PROXY", proxy_url}}), base);
  ASSERT_FALSE(through);
  EXPECT_EQ(through.error().text(), "http 404 Not Found");
  ASSERT_EQ(service_.requests(proxy).size(), 1u);
  // Through a plain HTTP proxy the request target is the absolute URL, not just the path.
  EXPECT_EQ(service_.requests(proxy)[0].target, base + ts::connect_path("ListProfiles"));

  EXPECT_EQ(call_with(client_with({{"http_proxy", proxy_url}, {"NO_PROXY", "127.0.0.1"}}), base),
            "direct");
  // The proxy's count is unchanged, so the second call went direct.
  EXPECT_EQ(service_.requests(proxy).size(), 1u);
}

}  // namespace
}  // namespace tessaron::core
