// The download stage of a sync: every missing object fetched, at most `limit` at a time, each
// watching the stage's token; the first download that fails cancels the token, so the others
// stop (and those not yet started end at once), all with Cancelled.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "tessaron/core/base/cancellation.hpp"
#include "tessaron/core/base/error.hpp"
#include "tessaron/core/sync/download.hpp"

namespace tessaron::core {

// The most downloads in flight for a manifest's `max_parallel`: 8 for 0, else 1 to 32.
[[nodiscard]] std::size_t download_limit(std::uint32_t max_parallel);

using DownloadFn =
    std::function<boost::asio::awaitable<Result<void>>(const ObjectDownload&, CancellationToken)>;

// One result per entry (the object's size on success), in the order the downloads finish.
// Entries start in list order. `downloads` is read until the stage's end.
[[nodiscard]] boost::asio::awaitable<std::vector<Result<std::uint64_t>>> run_download_stream(
    const std::vector<ObjectDownload>& downloads, std::size_t limit, CancellationToken token,
    DownloadFn download);

// Cancelled when the token has fired.
[[nodiscard]] Result<void> check_sync_cancelled(const CancellationToken& token);

}  // namespace tessaron::core
