// The lookup threads of the server pings: the bound on threads, lookups given up before they
// ran, and a pool that goes away while a lookup hangs.
#include "tessaron/core/status/lookup_pool.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

namespace tessaron::core::status {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// A lookup that blocks until the test opens it, counting calls and the most at once. Shared,
// since an abandoned lookup may outlive the test's scope on its thread.
struct Gate {
  std::mutex mutex;
  std::condition_variable changed;
  bool open = false;
  int running = 0;
  int most_at_once = 0;
  std::vector<std::string> hosts;

  // Holds self by shared_ptr, so a lookup still blocked on a pool thread keeps the gate alive
  // after the test ends. Each call records its host, counts itself as running and wakes
  // wait_running before it blocks; once open, it answers one loopback address on the port it was
  // given.
  Lookup lookup(std::shared_ptr<Gate> self) {
    return [self](const std::string& host, std::uint16_t port) -> LookupResult {
      std::unique_lock lock(self->mutex);
      self->hosts.push_back(host);
      self->most_at_once = std::max(self->most_at_once, ++self->running);
      self->changed.notify_all();
      self->changed.wait(lock, [&] { return self->open; });
      --self->running;
      return SocketAddresses{{asio::ip::address_v4::loopback(), port}};
    };
  }
  // Opening is permanent: lookups already blocked go on, and later ones pass without waiting.
  void release() {
    std::lock_guard lock(mutex);
    open = true;
    changed.notify_all();
  }
  // True once at least count lookups are blocked inside, false after five seconds without that.
  bool wait_running(int count) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, 5s, [&] { return running >= count; });
  }
};

class LookupPoolTest : public ::testing::Test {
 protected:
  LookupPoolTest() : work_(asio::make_work_guard(io_)) {
    // Two threads run the coroutines; the guard keeps them waiting for work until the destructor
    // drops it.
    for (int i = 0; i < 2; ++i) runners_.emplace_back([this] { io_.run(); });
  }
  ~LookupPoolTest() override {
    work_.reset();
    for (auto& runner : runners_) runner.join();
  }

  std::future<LookupResult> start(const LookupPool& pool, std::string host,
                                  std::chrono::milliseconds limit = 10s) {
    return asio::co_spawn(io_, resolve_within(pool, std::move(host), limit), asio::use_future);
  }

  // Races the lookup against a timer with ||, which cancels the loser; index 1 means the timer
  // won, and the result becomes the error "gave up".
  static asio::awaitable<LookupResult> resolve_within(const LookupPool& pool, std::string host,
                                                      std::chrono::milliseconds limit) {
    using namespace asio::experimental::awaitable_operators;
    asio::steady_timer timer(co_await asio::this_coro::executor, limit);
    auto first =
        co_await (pool.resolve(std::move(host), 25565) || timer.async_wait(asio::use_awaitable));
    if (first.index() == 1) co_return std::unexpected(std::string("gave up"));
    co_return std::get<0>(std::move(first));
  }

  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  std::vector<std::thread> runners_;
  std::shared_ptr<Gate> gate_ = std::make_shared<Gate>();
};

// Five lookups against a bound of two: two block, and the 50 ms pause gives the pool time to start
// a third thread if it would. After release every lookup gets the gate's single address with the
// port 25565 that resolve_within passes, and most_at_once shows no third ran at any time.
TEST_F(LookupPoolTest, RunsAtMostItsBoundAtOnceAndAnswersEveryLookup) {
  LookupPool pool(2, gate_->lookup(gate_));
  std::vector<std::future<LookupResult>> lookups;
  for (int i = 0; i < 5; ++i) lookups.push_back(start(pool, "h" + std::to_string(i)));
  ASSERT_TRUE(gate_->wait_running(2));
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(pool.threads(), 2u);
  gate_->release();
  for (auto& lookup : lookups) {
    const LookupResult result = lookup.get();
    ASSERT_TRUE(result) << result.error();
    ASSERT_EQ(result->size(), 1u);
    EXPECT_EQ(result->front().port(), 25565);
  }
  EXPECT_EQ(gate_->most_at_once, 2);
  EXPECT_EQ(gate_->hosts.size(), 5u);
}

TEST_F(LookupPoolTest, ALookupGivenUpWhileWaitingForAThreadIsNeverRun) {
  LookupPool pool(1, gate_->lookup(gate_));
  auto hanging = start(pool, "hanging");
  ASSERT_TRUE(gate_->wait_running(1));
  // The only thread is held, so this lookup is still queued when its 50 ms run out; the hosts list
  // at the end shows it never reached the gate.
  EXPECT_EQ(start(pool, "abandoned", 50ms).get().error(), "gave up");
  gate_->release();
  ASSERT_TRUE(hanging.get());
  ASSERT_TRUE(start(pool, "later").get());
  EXPECT_EQ(gate_->hosts, (std::vector<std::string>{"hanging", "later"}));
}

TEST_F(LookupPoolTest, GoesAwayWithoutWaitingForAHangingLookupAndFailsTheWaitingOnes) {
  auto pool = std::make_unique<LookupPool>(1, gate_->lookup(gate_));
  // Given up after 100 ms while its lookup stays blocked on the pool's only thread, so the next
  // lookup has to queue.
  auto hanging = start(*pool, "hanging", 100ms);
  ASSERT_TRUE(gate_->wait_running(1));
  auto queued = start(*pool, "queued");
  EXPECT_EQ(hanging.get().error(), "gave up");
  // Polls up to 500 × 2 ms = 1 s for the queued lookup to show in waiting().
  for (int i = 0; i < 500 && pool->waiting() == 0; ++i) std::this_thread::sleep_for(2ms);
  ASSERT_EQ(pool->waiting(), 1u);

  const auto before = std::chrono::steady_clock::now();
  // Destroying the pool must return within 500 ms though a lookup is still blocked in the gate,
  // and the queued lookup must end with a failure within 2 s.
  pool.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - before, 500ms);
  ASSERT_EQ(queued.wait_for(2s), std::future_status::ready);
  EXPECT_FALSE(queued.get());
  // Lets the blocked lookup finish; the gate it holds stays alive through its own shared_ptr.
  gate_->release();
}

TEST_F(LookupPoolTest, ThreadsEndAfterTheirIdleLife) {
  // Threads idle longer than 50 ms end, with at most four at once.
  LookupPool pool(4, gate_->lookup(gate_), 50ms);
  // Counted while its lookup is held: once it has ended, the idle life may already be over.
  auto first = start(pool, "h");
  ASSERT_TRUE(gate_->wait_running(1));
  EXPECT_EQ(pool.threads(), 1u);
  gate_->release();
  ASSERT_TRUE(first.get());
  // Polls up to 500 × 10 ms = 5 s for the lone thread to end once idle.
  for (int i = 0; i < 500 && pool.threads() != 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(pool.threads(), 0u);
  ASSERT_TRUE(start(pool, "again").get()) << "a new thread starts for later work";
}

TEST(SystemLookup, ResolvesTheLoopbackNameAndRefusesANulInTheName) {
  const LookupResult local = system_lookup("localhost", 25565);
  ASSERT_TRUE(local) << local.error();
  ASSERT_FALSE(local->empty());
  for (const auto& address : *local) {
    EXPECT_TRUE(address.address().is_loopback()) << address;
    EXPECT_EQ(address.port(), 25565);
  }
  const LookupResult literal = system_lookup("127.0.0.1", 80);
  ASSERT_TRUE(literal);
  EXPECT_EQ(*literal, (SocketAddresses{{asio::ip::make_address("127.0.0.1"), 80}}));
  // The length 15 keeps the NUL and the five bytes after it in the string; a lookup of only
  // "localhost" succeeds above, so the failure shows the whole name was checked.
  EXPECT_FALSE(system_lookup(std::string("localhost\0.evil", 15), 80));
}

}  // namespace
}  // namespace tessaron::core::status
