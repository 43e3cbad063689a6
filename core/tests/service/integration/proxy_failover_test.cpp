// https through a CONNECT proxy: the proxy's own answer to CONNECT is not the service's
// response, so an endpoint that fails behind it is still unreachable and the next one is asked.
#include "service/integration/transport_fixture.hpp"
#include "tessaron/core/service/endpoint.hpp"
#include "tessaron/testing/closed_port.hpp"
#include "tessaron/testing/connect_proxy.hpp"

namespace tessaron::core {
namespace {

TEST_F(TransportFixture, FailsOverBehindAConnectProxy) {
  const ts::ClosedLoopbackPort refused_port;
  const std::string refused = "https://127.0.0.1:" + std::to_string(refused_port.port());
  const std::size_t silent = service_.add_endpoint({.tls = true, .prefix = ""});
  const std::size_t live = service_.add_endpoint({.tls = true, .prefix = ""});
  service_.script_connect(silent, "ListProfiles",
                          ts::Reply::message("x").with_fault(ts::Fault::CloseBeforeHead));
  service_.script_connect(live, "ListProfiles", ts::Reply::message("profiles"));

  ts::ConnectProxy proxy;
  HttpClientSettings settings;
  settings.extra_roots_pem = ca_.ca_pem();
  const std::string proxy_url = proxy.url();
  settings.getenv = [proxy_url](const char* name) -> std::optional<std::string> {
    if (std::string_view(name) == "HTTPS_PROXY") return proxy_url;
    return std::nullopt;
  };
  const HttpTransport t = new_transport(build_http_client(ioc_.get_executor(), settings).value());
  auto attempt = [t](std::string base) {
    return unary_call(t, std::move(base), "ListProfiles", "",
                      [](std::string_view bytes) -> std::expected<std::string, std::string> {
                        return std::string(bytes);
                      });
  };

  // The proxy answers 502 for the refused target and 200 for the one that then says nothing.
  for (const std::string& dead : {refused, service_.base_url(silent)}) {
    SCOPED_TRACE(dead);
    EndpointPool pool({{"dead", dead}, {"live", service_.base_url(live)}}, t);
    EXPECT_EQ(run(pool.with_failover(attempt)), "profiles");
    EXPECT_EQ(pool.current_base_url(), service_.base_url(live));
  }
  const auto targets = proxy.targets();
  ASSERT_FALSE(targets.empty());
  EXPECT_EQ(targets.front(), refused.substr(std::string_view("https://").size()))
      << "every request went through the proxy";
  EXPECT_EQ(service_.requests(silent).size(), 1u) << "the silent endpoint was reached";
}

}  // namespace
}  // namespace tessaron::core
