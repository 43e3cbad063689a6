// A test service, a runtime thread and an HTTP client for the transport's integration tests.
#pragma once

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <map>
#include <thread>
#include <vector>

#include "tessaron/core/service/transport.hpp"
#include "tessaron/core/state/core_state.hpp"
#include "tessaron/testing/test_service.hpp"

namespace tessaron::core {

namespace ts = tessaron::testing;
namespace asio = boost::asio;

class TransportFixture : public ::testing::Test {
 protected:
  // The runtime runs on several threads, as the launcher's does.
  TransportFixture() : work_(asio::make_work_guard(ioc_)) {
    for (int i = 0; i < 3; ++i) runners_.emplace_back([this] { ioc_.run(); });
  }
  ~TransportFixture() override {
    transport_.reset();
    work_.reset();
    for (auto& runner : runners_) runner.join();
  }

  // Runs a coroutine on the runtime thread and waits for its result.
  template <class T>
  T run(asio::awaitable<T> task) {
    return asio::co_spawn(ioc_, std::move(task), asio::use_future).get();
  }

  std::shared_ptr<HttpClient> make_client(HttpClientSettings settings = {}) {
    if (settings.extra_roots_pem.empty()) settings.extra_roots_pem = ca_.ca_pem();
    settings.getenv = [](const char*) { return std::optional<std::string>(); };
    return build_http_client(ioc_.get_executor(), std::move(settings)).value();
  }

  // A core state on the runtime, with `dir` as its folders, trusting the fixture's CA and
  // reading no proxy variables; none (and a failed expectation) when it cannot be made.
  std::shared_ptr<CoreState> make_core_state(const std::filesystem::path& dir,
                                             ClientConfig config) {
    HttpClientSettings http;
    http.extra_roots_pem = ca_.ca_pem();
    http.getenv = [](const char*) { return std::optional<std::string>(); };
    auto state =
        CoreState::create(ioc_.get_executor(), dir, dir, std::move(config), {std::move(http), {}});
    EXPECT_TRUE(state) << (state ? "" : state.error().display());
    return state.value_or(nullptr);
  }

  HttpTransport& transport() {
    if (!transport_) transport_.emplace(new_transport(make_client()));
    return *transport_;
  }

  // A call whose 2xx body "decodes" unless it starts with "bad".
  CallOutcome<std::string> call(const std::string& base, const std::string& method = "ListProfiles",
                                std::string body = {}) {
    return call_with(transport(), base, method, std::move(body));
  }
  CallOutcome<std::string> call_with(const HttpTransport& t, const std::string& base,
                                     const std::string& method = "ListProfiles",
                                     std::string body = {}, CancellationToken token = {}) {
    return run(unary_call(
        t, base, method, std::move(body),
        [](std::string_view bytes) -> std::expected<std::string, std::string> {
          if (bytes.starts_with("bad")) return std::unexpected("unexpected end of input");
          return std::string(bytes);
        },
        std::move(token)));
  }

  asio::io_context ioc_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  std::vector<std::thread> runners_;
  ts::TestCa ca_;
  ts::TestService service_{&ca_};
  std::optional<HttpTransport> transport_;
};

}  // namespace tessaron::core
