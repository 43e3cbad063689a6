// Blocking work (files, hardware queries, the TPM, the credential store) run on the runtime's
// blocking pool while the calling coroutine waits suspended, optionally for a limited time.
// A job that is given up on keeps running to its end on its pool thread; its result is dropped.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace tessaron::core {

// The job's result; none when it ended with an exception or `limit` passed first.
template <class T>
boost::asio::awaitable<std::optional<T>> run_blocking(
    boost::asio::any_io_executor pool, std::function<T()> job,
    std::optional<std::chrono::steady_clock::duration> limit = std::nullopt) {
  namespace asio = boost::asio;
  using Channel =
      asio::experimental::concurrent_channel<void(boost::system::error_code, std::optional<T>)>;
  const auto executor = co_await asio::this_coro::executor;
  // Room for the one answer, so that a job finishing after the wait was given up never blocks.
  auto answer = std::make_shared<Channel>(executor, 1);
  asio::post(pool, [answer, job = std::move(job)]() mutable {
    std::optional<T> result;
    try {
      result.emplace(job());
    } catch (...) {
      result.reset();
    }
    (void)answer->try_send(boost::system::error_code{}, std::move(result));
  });

  if (!limit) {
    auto [ec, result] = co_await answer->async_receive(asio::as_tuple(asio::use_awaitable));
    co_return ec ? std::nullopt : std::move(result);
  }
  using namespace asio::experimental::awaitable_operators;
  asio::steady_timer timer(executor, *limit);
  auto first = co_await (answer->async_receive(asio::as_tuple(asio::use_awaitable)) ||
                         timer.async_wait(asio::as_tuple(asio::use_awaitable)));
  if (first.index() != 0) co_return std::nullopt;
  auto [ec, result] = std::move(std::get<0>(first));
  co_return ec ? std::nullopt : std::move(result);
}

}  // namespace tessaron::core
