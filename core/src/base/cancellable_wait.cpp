#include "tessaron/core/base/cancellable_wait.hpp"

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <mutex>

namespace tessaron::core {

namespace asio = boost::asio;

asio::awaitable<Result<void>> cancellable_wait(std::chrono::steady_clock::duration delay,
                                               CancellationToken cancel) {
  // The cancel may come from any thread, while this coroutine is starting the wait: the flag
  // and every use of the timer from here on are under one mutex, so a cancel that lands first
  // is seen by the start and one that lands later cancels the started wait.
  std::mutex mutex;
  bool cancelled = false;
  asio::steady_timer timer(co_await asio::this_coro::executor, delay);
  const CancellationRegistration registration = cancel.on_cancel([&] {
    std::lock_guard lock(mutex);
    cancelled = true;
    timer.cancel();
  });
  const auto start = [&](auto handler) {
    std::lock_guard lock(mutex);
    if (!cancelled) {
      timer.async_wait(std::move(handler));
      return;
    }
    const auto executor = asio::get_associated_executor(handler, timer.get_executor());
    asio::post(executor, [handler = std::move(handler)]() mutable {
      std::move(handler)(boost::system::error_code(asio::error::operation_aborted));
    });
  };
  boost::system::error_code ec;
  auto token = asio::redirect_error(asio::use_awaitable, ec);
  co_await asio::async_initiate<decltype(token), void(boost::system::error_code)>(start, token);
  if (ec || cancel.is_cancelled()) co_return fail(CoreError::cancelled());
  co_return Result<void>{};
}

}  // namespace tessaron::core
