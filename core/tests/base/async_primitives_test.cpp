/*
 * Tests AsyncMutex, a lock taken with co_await whose guard keeps it held across suspensions, and
 * AsyncOnceCell, which runs one builder for all concurrent get_or_init callers and keeps the value
 * it builds. The coroutines run on an io_context or a thread pool and record order or counts in
 * shared locals, which are checked after the run ends.
 */
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <chrono>
#include <string>
#include <vector>

#include "tessaron/core/base/async_mutex.hpp"
#include "tessaron/core/base/async_once.hpp"

namespace tessaron::core {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// The coroutine waits on a timer without blocking the thread, so other coroutines keep running
// while it holds a lock.
asio::awaitable<void> sleep_for(std::chrono::milliseconds d) {
  asio::steady_timer timer(co_await asio::this_coro::executor, d);
  co_await timer.async_wait(asio::use_awaitable);
}

// a holds the lock for 20 ms, and the shorter b and c still wait for it. The trace shows each
// holder finishes before the next one starts, and that waiters are served in spawn order. Once the
// run ends the mutex is free again.
TEST(AsyncMutex, HoldsAcrossSuspensionAndServesWaitersInOrder) {
  asio::io_context io;
  AsyncMutex mutex;
  std::vector<std::string> trace;

  auto worker = [&](std::string name, std::chrono::milliseconds hold) -> asio::awaitable<void> {
    auto guard = co_await mutex.lock();
    trace.push_back(name + "+");
    co_await sleep_for(hold);
    trace.push_back(name + "-");
  };
  asio::co_spawn(io, worker("a", 20ms), asio::detached);
  asio::co_spawn(io, worker("b", 1ms), asio::detached);
  asio::co_spawn(io, worker("c", 1ms), asio::detached);
  io.run();

  EXPECT_EQ(trace, (std::vector<std::string>{"a+", "a-", "b+", "b-", "c+", "c-"}));
  EXPECT_TRUE(mutex.try_lock().owns_lock());
}

TEST(AsyncMutex, TryLockFailsWhileHeld) {
  AsyncMutex mutex;
  auto first = mutex.try_lock();
  ASSERT_TRUE(first.owns_lock());
  EXPECT_FALSE(mutex.try_lock().owns_lock());
  first.release();
  EXPECT_TRUE(mutex.try_lock().owns_lock());
}

// 200 coroutines run on 4 threads, and each yields through post while holding the lock, which
// gives other threads a chance to enter. max_inside must stay 1. The counters change only under
// the lock and are read after join.
TEST(AsyncMutex, ExcludesAcrossThreads) {
  asio::thread_pool pool(4);
  AsyncMutex mutex;
  int inside = 0, max_inside = 0, done = 0;
  for (int i = 0; i < 200; ++i) {
    asio::co_spawn(
        pool,
        [&]() -> asio::awaitable<void> {
          auto guard = co_await mutex.lock();
          max_inside = std::max(max_inside, ++inside);
          co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
          --inside;
          ++done;
        },
        asio::detached);
  }
  pool.join();
  EXPECT_EQ(done, 200);
  EXPECT_EQ(max_inside, 1);
}

// The builder sleeps 10 ms, so the second and third callers arrive during the first build and wait
// for it; builds stays 1.
TEST(AsyncOnceCell, BuildsOnceForConcurrentCallers) {
  asio::io_context io;
  AsyncOnceCell<int> cell;
  int builds = 0;
  std::vector<int> answers;
  auto caller = [&]() -> asio::awaitable<void> {
    int v = co_await cell.get_or_init([&]() -> asio::awaitable<int> {
      ++builds;
      co_await sleep_for(10ms);
      co_return 42;
    });
    answers.push_back(v);
  };
  for (int i = 0; i < 3; ++i) asio::co_spawn(io, caller(), asio::detached);
  io.run();
  EXPECT_EQ(builds, 1);
  EXPECT_EQ(answers, (std::vector<int>{42, 42, 42}));
  EXPECT_EQ(cell.get(), 42);
}

// The builder is left suspended on a 10-hour timer when its context is destroyed. The cell stays
// empty, and a later get_or_init runs a fresh builder that returns 7.
TEST(AsyncOnceCell, AbandonedBuildStoresNothing) {
  AsyncOnceCell<int> cell;
  bool started = false;
  {
    asio::io_context io;
    asio::co_spawn(io, cell.get_or_init([&started]() -> asio::awaitable<int> {
      started = true;
      co_await sleep_for(10h);
      co_return 1;
    }),
                   asio::detached);
    // The loop also stops when run_one returns 0, meaning nothing is left to run; the assert below
    // then reports that case.
    while (!started && io.run_one() > 0) {
    }
    ASSERT_TRUE(started) << "the builder is under way when it is abandoned";
    // Destroying the context destroys the suspended builder without it finishing.
  }
  EXPECT_FALSE(cell.get());
  asio::io_context io;
  int got = 0;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        got = co_await cell.get_or_init([]() -> asio::awaitable<int> { co_return 7; });
      },
      asio::detached);
  io.run();
  EXPECT_EQ(got, 7);
}

}  // namespace
}  // namespace tessaron::core
