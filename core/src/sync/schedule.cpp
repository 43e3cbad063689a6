#include "tessaron/core/sync/schedule.hpp"

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <memory>

namespace tessaron::core {
namespace {

namespace asio = boost::asio;

constexpr std::size_t kDefaultLimit = 8;
constexpr std::size_t kMostLimit = 32;

// One finished entry: its index and its error, none on success; `kWorkerDone` when a worker ends.
constexpr std::size_t kWorkerDone = static_cast<std::size_t>(-1);
using Finished = asio::experimental::concurrent_channel<void(boost::system::error_code, std::size_t,
                                                             std::optional<CoreError>)>;

// The list is read only while an entry is taken and fetched; the stage ends only after every
// worker has said it is done, so no worker outlives the caller's list.
struct Stage {
  const std::vector<ObjectDownload>& downloads;
  CancellationToken token;
  DownloadFn download;
  std::atomic<std::size_t> next{0};
  Finished finished;
  Stage(const std::vector<ObjectDownload>& d, CancellationToken t, DownloadFn fn,
        asio::any_io_executor ex, std::size_t workers)
      : downloads(d),
        token(std::move(t)),
        download(std::move(fn)),
        finished(ex, d.size() + workers) {}
};

asio::awaitable<std::optional<CoreError>> guarded(Stage& stage, const ObjectDownload& entry) {
  if (stage.token.is_cancelled()) co_return CoreError::cancelled();
  Result<void> result = co_await stage.download(entry, stage.token);
  if (result) co_return std::nullopt;
  // The first failure stops every other download of the stage.
  stage.token.cancel();
  co_return std::move(result.error());
}

// Takes entries in list order until none is left.
asio::awaitable<void> worker(std::shared_ptr<Stage> stage, std::size_t count) {
  for (;;) {
    const std::size_t index = stage->next.fetch_add(1);
    if (index >= count) break;
    std::optional<CoreError> error = co_await guarded(*stage, stage->downloads[index]);
    boost::system::error_code ec;
    co_await stage->finished.async_send(boost::system::error_code(), index, std::move(error),
                                        asio::redirect_error(asio::use_awaitable, ec));
  }
  boost::system::error_code ec;
  co_await stage->finished.async_send(boost::system::error_code(), kWorkerDone, std::nullopt,
                                      asio::redirect_error(asio::use_awaitable, ec));
}

}  // namespace

std::size_t download_limit(std::uint32_t max_parallel) {
  if (max_parallel == 0) return kDefaultLimit;
  return std::clamp<std::size_t>(max_parallel, 1, kMostLimit);
}

asio::awaitable<std::vector<Result<std::uint64_t>>> run_download_stream(
    const std::vector<ObjectDownload>& downloads, std::size_t limit, CancellationToken token,
    DownloadFn download) {
  std::vector<Result<std::uint64_t>> results;
  if (downloads.empty()) co_return results;
  results.reserve(downloads.size());
  const auto executor = co_await asio::this_coro::executor;
  const std::size_t workers = std::min(std::max<std::size_t>(limit, 1), downloads.size());
  auto stage =
      std::make_shared<Stage>(downloads, std::move(token), std::move(download), executor, workers);
  for (std::size_t i = 0; i < workers; ++i) {
    asio::co_spawn(executor, worker(stage, downloads.size()), asio::detached);
  }
  std::size_t running = workers;
  while (running > 0) {
    boost::system::error_code ec;
    auto [index, error] =
        co_await stage->finished.async_receive(asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return results;  // the channel is never closed; the workers keep the stage
    if (index == kWorkerDone) {
      --running;
    } else if (error) {
      results.emplace_back(std::unexpected(std::move(*error)));
    } else {
      results.emplace_back(downloads[index].size);
    }
  }
  // Every worker is past its last use of the function; what it holds goes with the caller.
  stage->download = nullptr;
  co_return results;
}

Result<void> check_sync_cancelled(const CancellationToken& token) {
  if (token.is_cancelled()) return fail(CoreError::cancelled());
  return {};
}

}  // namespace tessaron::core
