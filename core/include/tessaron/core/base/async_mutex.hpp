// A mutual-exclusion lock for coroutines: waiting for it suspends the coroutine instead of
// blocking a thread, so it may be held across co_await (the launch holds the running-game slot
// until the game has started). Waiters get the lock in the order they asked for it.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <deque>
#include <functional>
#include <mutex>
#include <utility>

namespace tessaron::core {

class AsyncMutex {
 public:
  // Releases the lock when it goes out of scope (also when its coroutine is destroyed).
  class Guard {
   public:
    Guard() = default;
    explicit Guard(AsyncMutex* owner) : owner_(owner) {}
    Guard(Guard&& other) noexcept : owner_(std::exchange(other.owner_, nullptr)) {}
    Guard& operator=(Guard&& other) noexcept {
      if (this != &other) {
        release();
        owner_ = std::exchange(other.owner_, nullptr);
      }
      return *this;
    }
    ~Guard() { release(); }
    bool owns_lock() const { return owner_ != nullptr; }
    void release() {
      if (owner_) std::exchange(owner_, nullptr)->unlock();
    }

   private:
    AsyncMutex* owner_ = nullptr;
  };

  AsyncMutex() = default;
  AsyncMutex(const AsyncMutex&) = delete;
  AsyncMutex& operator=(const AsyncMutex&) = delete;

  // Suspends until the lock is free, then holds it.
  boost::asio::awaitable<Guard> lock() {
    const boost::asio::any_io_executor executor = co_await boost::asio::this_coro::executor;
    // Named before the co_await: g++ 12 destroys closure temporaries inside it twice.
    const auto initiation = [this, executor](auto handler) {
      enqueue(Waiter{executor, [h = std::move(handler)]() mutable { std::move(h)(); }});
    };
    co_await boost::asio::async_initiate<decltype(boost::asio::use_awaitable), void()>(
        initiation, boost::asio::use_awaitable);
    co_return Guard(this);
  }

  // Takes the lock when it is free at once; an empty guard otherwise.
  Guard try_lock() {
    std::lock_guard lock(mutex_);
    if (locked_) return Guard();
    locked_ = true;
    return Guard(this);
  }

 private:
  struct Waiter {
    boost::asio::any_io_executor executor;
    std::move_only_function<void()> handler;
  };

  void enqueue(Waiter waiter) {
    {
      std::lock_guard lock(mutex_);
      if (locked_) {
        waiters_.push_back(std::move(waiter));
        return;
      }
      locked_ = true;
    }
    resume(std::move(waiter));
  }

  void unlock() {
    Waiter next;
    {
      std::lock_guard lock(mutex_);
      if (waiters_.empty()) {
        locked_ = false;
        return;
      }
      // The lock passes straight to the next waiter and stays taken.
      next = std::move(waiters_.front());
      waiters_.pop_front();
    }
    resume(std::move(next));
  }

  // Never resumes a waiter inside the caller's stack frame.
  static void resume(Waiter waiter) {
    boost::asio::post(waiter.executor, std::move(waiter.handler));
  }

  std::mutex mutex_;
  bool locked_ = false;
  std::deque<Waiter> waiters_;
};

}  // namespace tessaron::core
