#include "tessaron/core/base/cancellable_wait.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

namespace tessaron::core {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// Far longer than any test run: a wait that ends was ended by its cancel.
constexpr auto kForever = std::chrono::hours(24);

TEST(CancellableWait, RunsItsFullLengthWhenNothingCancels) {
  constexpr auto kDelay = 50ms;
  asio::io_context io;
  const auto started = std::chrono::steady_clock::now();
  auto waited = asio::co_spawn(io, cancellable_wait(kDelay, CancellationToken()), asio::use_future);
  io.run();
  const auto elapsed = std::chrono::steady_clock::now() - started;
  EXPECT_TRUE(waited.get().has_value());
  // Only a lower bound: a loaded machine may wait longer, never shorter.
  EXPECT_GE(elapsed, kDelay);
}

TEST(CancellableWait, ACancelBeforeTheWaitStartsEndsItAtOnce) {
  asio::io_context io;
  CancellationToken token;
  token.cancel();
  auto waited = asio::co_spawn(io, cancellable_wait(kForever, token), asio::use_future);
  // Bounded only so that a lost cancel fails the test instead of hanging it.
  io.run_for(60s);
  ASSERT_EQ(waited.wait_for(0s), std::future_status::ready) << "the cancel was lost";
  EXPECT_EQ(waited.get(), fail(CoreError::cancelled()));
}

TEST(CancellableWait, ACancelFromAnotherThreadIsNeverLost) {
  // Waits on a multi-threaded runtime, each cancelled by its own thread while the wait is
  // starting, running or about to start: every one of them must end as cancelled.
  asio::thread_pool runtime(3);
  std::vector<std::future<Result<void>>> waits;
  std::vector<std::thread> cancellers;
  for (int i = 0; i < 200; ++i) {
    CancellationToken token;
    waits.push_back(asio::co_spawn(runtime, cancellable_wait(kForever, token), asio::use_future));
    cancellers.emplace_back([token] { token.cancel(); });
  }
  for (auto& canceller : cancellers) canceller.join();
  for (auto& wait : waits) {
    ASSERT_EQ(wait.wait_for(60s), std::future_status::ready) << "a cancel was lost";
    EXPECT_EQ(wait.get(), fail(CoreError::cancelled()));
  }
  runtime.join();
}

}  // namespace
}  // namespace tessaron::core
