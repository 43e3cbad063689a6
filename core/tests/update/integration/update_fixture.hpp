// A test service that publishes launcher releases signed by a test key, a runtime, and a core
// state that trusts that key, for the release check and the update download.
#pragma once

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <filesystem>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "tessaron/core/state/core_state.hpp"
#include "tessaron/testing/object_faults.hpp"
#include "tessaron/testing/release_builder.hpp"
#include "tessaron/testing/temp_dir.hpp"
#include "tessaron/testing/test_service.hpp"
#include "tessaron/testing/test_signer.hpp"

namespace tessaron::core {

namespace ts = tessaron::testing;
namespace asio = boost::asio;

class UpdateFixture : public ::testing::Test {
 protected:
  // Two threads run ioc_ and the work guard keeps their run() calls from returning while the queue
  // is empty; objects_ can only be built once the endpoint exists.
  UpdateFixture() : work_(asio::make_work_guard(ioc_)) {
    for (int i = 0; i < 2; ++i) runners_.emplace_back([this] { ioc_.run(); });
    endpoint_ = service_.add_endpoint();
    objects_.emplace(service_, endpoint_);
  }
  // The order matters: core_ goes first so its work on ioc_ ends, then dropping the guard lets
  // both runners return once the queue drains, so the joins finish.
  ~UpdateFixture() override {
    core_.reset();
    work_.reset();
    for (auto& runner : runners_) runner.join();
  }

  // The core state trusting the signer, with these endpoints (the service's own by default).
  CoreState& core(std::vector<std::string> bases = {}) {
    // Built once; later calls return the same state and ignore `bases`.
    if (core_) return *core_;
    if (bases.empty()) bases.push_back(service_.base_url(endpoint_));
    ClientConfig config;
    for (std::size_t i = 0; i < bases.size(); ++i) {
      // Endpoints are named by position: "e0", "e1" and so on.
      config.endpoints.push_back({"e" + std::to_string(i), bases[i]});
    }
    config.trusted_public_keys_hex = {signer_.public_hex()};
    config.install_dir = temp_.path() / "games";
    std::filesystem::create_directories(temp_.path() / "config");
    HttpClientSettings http;
    // No environment variable reaches the HTTP client settings.
    http.getenv = [](const char*) { return std::optional<std::string>(); };
    core_ = CoreState::create(ioc_.get_executor(), temp_.path() / "config", temp_.path() / "data",
                              std::move(config), {std::move(http), {}})
                .value();
    return *core_;
  }

  void publish(const ts::ReleaseBuilder& release) {
    // The CheckUpdate reply is signed by signer_, the key the core trusts, and the release's
    // objects go to the faulty object store.
    service_.script_connect(endpoint_, "CheckUpdate", release.reply(signer_));
    release.put_objects(*objects_);
  }

  template <class T>
  T run(asio::awaitable<T> task) {
    // Blocks the test thread until the task ends on a runner thread; get() rethrows an exception
    // the task threw.
    return asio::co_spawn(ioc_, std::move(task), asio::use_future).get();
  }

  std::size_t object_requests() const {
    std::size_t n = 0;
    // Only object downloads count: two object fetches and one CheckUpdate give 2.
    for (const auto& r : service_.requests()) n += r.path.starts_with("/objects/") ? 1 : 0;
    return n;
  }

  asio::io_context ioc_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  std::vector<std::thread> runners_;
  ts::TempDir temp_;
  ts::TestSigner signer_;
  ts::TestService service_;
  std::size_t endpoint_ = 0;
  std::optional<ts::FaultyObjects> objects_;
  std::shared_ptr<CoreState> core_;
};

}  // namespace tessaron::core
