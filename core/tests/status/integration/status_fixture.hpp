// A runtime on a few threads, the status peer and a lookup pool for the server ping's tests.
#pragma once

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "tessaron/core/status/lookup_pool.hpp"
#include "tessaron/core/status/server_ping.hpp"
#include "tessaron/testing/status_peer.hpp"

namespace tessaron::core::status {

namespace ts = tessaron::testing;
namespace asio = boost::asio;

class StatusFixture : public ::testing::Test {
 protected:
  // The work guard keeps io_.run from returning while nothing is queued, so the three runner
  // threads wait for work instead of ending at once.
  StatusFixture() : work_(asio::make_work_guard(io_)) {
    for (int i = 0; i < 3; ++i) runners_.emplace_back([this] { io_.run(); });
  }
  // Resetting the guard first lets run return once queued work drains; joining before it would
  // block forever. The body runs before any member is destroyed, so the threads have ended before
  // peer_ and lookups_ go.
  ~StatusFixture() override {
    work_.reset();
    for (auto& runner : runners_) runner.join();
  }

  template <class T>
  std::future<T> start(asio::awaitable<T> task) {
    // An exception thrown by the task is stored in the future and rethrown by get.
    return asio::co_spawn(io_, std::move(task), asio::use_future);
  }
  template <class T>
  T run(asio::awaitable<T> task) {
    return start(std::move(task)).get();
  }

  PingResult ping(std::string address) {
    return run(ping_server_players(std::move(address), lookups_));
  }

  // Declared before work_, which is built from it in the constructor's list; members start in
  // declaration order.
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  std::vector<std::thread> runners_;
  LookupPool lookups_;
  ts::StatusPeer peer_;
};

inline double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace tessaron::core::status
