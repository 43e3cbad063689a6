// The one cancellable pause of the launcher, for retry back-offs (the manifest fetch, downloads,
// the token keeper): wait a duration, or less when a cancellation token fires.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>

#include "tessaron/core/base/cancellation.hpp"
#include "tessaron/core/base/error.hpp"

namespace tessaron::core {

// Waits `delay` on the calling coroutine's executor. Success after the full delay; Cancelled as
// soon as `cancel` fires, from any thread, and at once when it fired before the call (a cancel
// is never lost, whenever it lands).
[[nodiscard]] boost::asio::awaitable<Result<void>> cancellable_wait(
    std::chrono::steady_clock::duration delay, CancellationToken cancel);

}  // namespace tessaron::core
