// A value built at most once, asynchronously: the first caller builds it, callers that arrive
// meanwhile wait (suspended, not blocking a thread) for that one build, and every later caller
// gets the stored value. When the building caller is abandoned before it finishes, nothing is
// stored and the next caller builds it.
#pragma once

#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <memory>
#include <optional>

#include "tessaron/core/base/async_mutex.hpp"

namespace tessaron::core {

template <class T>
class AsyncOnceCell {
 public:
  // The stored value, or none while nothing is stored; never waits.
  std::optional<T> get() const {
    if (!ready_.load(std::memory_order_acquire)) return std::nullopt;
    return value_;
  }

  // The stored value, built with `build()` (an awaitable of T) when there is none yet.
  template <class Build>
  boost::asio::awaitable<T> get_or_init(Build build) {
    if (ready_.load(std::memory_order_acquire)) co_return *value_;
    auto guard = co_await mutex_.lock();
    if (!ready_.load(std::memory_order_acquire)) {
      value_.emplace(co_await build());
      ready_.store(true, std::memory_order_release);
    }
    co_return *value_;
  }

 private:
  AsyncMutex mutex_;
  std::optional<T> value_;
  std::atomic<bool> ready_{false};
};

}  // namespace tessaron::core
