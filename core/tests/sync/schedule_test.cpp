/*
 * Tests run_download_stream, which runs a download function over a list of entries with at most a
 * given number in flight and returns one Result per entry, along with download_limit and
 * check_sync_cancelled. Most tests build the list with entries, run the stage to completion on a
 * single-threaded io_context through Runner, and then inspect the results, the order in which
 * entries started and how many calls ran. The last stage test instead runs on a two-thread pool,
 * to catch any worker still alive after the stage has returned to its caller.
 */
#include "tessaron/core/sync/schedule.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <thread>

#include "tessaron/core/base/cancellable_wait.hpp"

namespace tessaron::core {
namespace {

namespace asio = boost::asio;

// Builds n entries named f0, f1, ... whose sizes are i + 1, so the sizes of n entries sum to
// n(n+1)/2; for 7 entries that is 1+2+...+7 = 28, the sum the first test expects.
std::vector<ObjectDownload> entries(std::size_t n) {
  std::vector<ObjectDownload> out(n);
  for (std::size_t i = 0; i < n; ++i) {
    out[i].path = "f" + std::to_string(i);
    out[i].size = i + 1;
  }
  return out;
}

// Runs one stage to completion: ioc.run() returns only when no handler is left, and future.get()
// then yields the results or rethrows an exception from the coroutine. A fresh Runner is built for
// each run, since a stopped io_context would return from run() at once without restart().
struct Runner {
  asio::io_context ioc;
  std::vector<Result<std::uint64_t>> run(const std::vector<ObjectDownload>& list, std::size_t limit,
                                         CancellationToken token, DownloadFn fn) {
    auto future = asio::co_spawn(
        ioc, run_download_stream(list, limit, std::move(token), std::move(fn)), asio::use_future);
    ioc.run();
    return future.get();
  }
};

TEST(DownloadStream, KeepsToTheLimitAndGivesEverySize) {
  std::atomic<int> in_flight{0};
  std::atomic<int> most{0};
  std::vector<std::string> started;
  // Each call yields three times through post so that other workers get to start while this one is
  // counted in flight; most keeps the highest in_flight value seen, and started records the start
  // order without a lock because one thread runs everything.
  DownloadFn fn = [&](const ObjectDownload& d, CancellationToken) -> asio::awaitable<Result<void>> {
    started.push_back(d.path);
    most = std::max(most.load(), ++in_flight);
    for (int i = 0; i < 3; ++i)
      co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
    --in_flight;
    co_return Result<void>{};
  };
  // With limit 1 the entries must start strictly in list order; with limit 3 the test pins only
  // the first start and the peak.
  for (std::size_t limit : {1u, 3u}) {
    Runner r;
    started.clear();
    most = 0;
    auto results = r.run(entries(7), limit, {}, fn);
    ASSERT_EQ(results.size(), 7u);
    std::uint64_t sum = 0;
    for (auto& x : results) sum += x.value();
    EXPECT_EQ(sum, 28u);
    // The peak must equal the limit exactly, so limit 3 has to actually reach three calls at once,
    // not merely stay at or below three.
    EXPECT_EQ(most.load(), static_cast<int>(limit));
    EXPECT_EQ(started.front(), "f0");
    if (limit == 1) {
      EXPECT_EQ(started, (std::vector<std::string>{"f0", "f1", "f2", "f3", "f4", "f5", "f6"}));
    }
  }
  Runner empty;
  // An empty list gives an empty result, even with a limit larger than the list.
  EXPECT_TRUE(empty.run({}, 8, {}, fn).empty());
}

TEST(DownloadStream, TheFirstFailureStopsTheRest) {
  std::atomic<int> calls{0};
  // f1 fails after one post, while every other call waits an hour on its token, so those calls end
  // only when the stage cancels that token after the failure.
  DownloadFn fn = [&](const ObjectDownload& d,
                      CancellationToken token) -> asio::awaitable<Result<void>> {
    ++calls;
    if (d.path == "f1") {
      co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
      co_return fail(CoreError::sync("broken"));
    }
    // The others run until the stage's token stops them.
    auto waited = co_await cancellable_wait(std::chrono::hours(1), token);
    if (!waited) co_return fail(std::move(waited.error()));
    co_return Result<void>{};
  };
  Runner r;
  CancellationToken sync_token;
  // The stage gets a child of sync_token; the last check shows that the failure cancels only that
  // child and never the parent.
  auto results = r.run(entries(6), 3, sync_token.child(), fn);
  ASSERT_EQ(results.size(), 6u);
  int real = 0;
  // Every result is an error: exactly one is the real failure, and the rest, including entries
  // that never started, report cancelled.
  for (auto& x : results) {
    ASSERT_FALSE(x);
    if (x.error() == CoreError::sync("broken")) {
      ++real;
    } else {
      EXPECT_EQ(x.error(), CoreError::cancelled());
    }
  }
  EXPECT_EQ(real, 1);
  // With limit 3, f0, f1 and f2 start; once f1 fails no further entry starts, so calls stays at 3.
  EXPECT_EQ(calls.load(), 3);               // entries after the failure never started
  EXPECT_FALSE(sync_token.is_cancelled());  // only the stage's own token
}

TEST(DownloadStream, AFiredTokenStartsNothing) {
  std::atomic<int> calls{0};
  DownloadFn fn = [&](const ObjectDownload&, CancellationToken) -> asio::awaitable<Result<void>> {
    ++calls;
    co_return Result<void>{};
  };
  CancellationToken token;
  token.cancel();
  Runner r;
  // A token cancelled before the stage begins gives all 4 results as cancelled, and fn is never
  // called.
  auto results = r.run(entries(4), 8, token, fn);
  ASSERT_EQ(results.size(), 4u);
  for (auto& x : results) EXPECT_EQ(x.error(), CoreError::cancelled());
  EXPECT_EQ(calls.load(), 0);
  // check_sync_cancelled returns a cancelled error for a fired token and success for a fresh one.
  EXPECT_EQ(check_sync_cancelled(token).error(), CoreError::cancelled());
  EXPECT_TRUE(check_sync_cancelled(CancellationToken()));
}

// The caller's list may be gone as soon as the stage returns, so no worker may still be running
// then: every worker (each holds the download function) has ended before the caller resumes.
// Two threads run the stage, so a worker left behind would be caught in some of the rounds.
TEST(DownloadStream, NoWorkerOutlivesTheStage) {
  for (int round = 0; round < 40; ++round) {
    // Odd rounds fail on f0, so the early-stop path is also checked for workers left behind.
    const bool fail_first = round % 2 == 1;
    // held is captured by value in fn, so every live copy of fn raises its use count; once the
    // stage has returned, no count beyond this local reference should remain.
    auto held = std::make_shared<int>(0);
    DownloadFn fn = [held, fail_first](const ObjectDownload& d,
                                       CancellationToken) -> asio::awaitable<Result<void>> {
      co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
      if (fail_first && d.path == "f0") co_return fail(CoreError::sync("broken"));
      co_return Result<void>{};
    };
    asio::thread_pool pool(2);
    auto list = std::make_unique<std::vector<ObjectDownload>>(entries(9));
    auto stage = [&]() -> asio::awaitable<long> {
      // fn is moved into the stage, so after this point only the stage's workers hold copies of
      // held.
      auto results = co_await run_download_stream(*list, 4, {}, std::move(fn));
      EXPECT_EQ(results.size(), 9u);
      // The list is freed before the count is read, which matches a caller that drops its list as
      // soon as the stage returns.
      list.reset();
      co_return held.use_count() - 1;
    };
    auto left_behind = asio::co_spawn(pool, stage(), asio::use_future);
    EXPECT_EQ(left_behind.get(), 0) << "round " << round;
    // join waits for both pool threads before the next round builds a new pool.
    pool.join();
  }
}

TEST(DownloadStream, LimitOfAManifest) {
  // These cases pin the rule: 0 gives 8, values from 1 to 32 pass through unchanged, and larger
  // values are capped at 32.
  EXPECT_EQ(download_limit(0), 8u);
  EXPECT_EQ(download_limit(1), 1u);
  EXPECT_EQ(download_limit(3), 3u);
  EXPECT_EQ(download_limit(32), 32u);
  EXPECT_EQ(download_limit(5000), 32u);
}

}  // namespace
}  // namespace tessaron::core
