// The background task that renews the service's access token shortly before it expires, for
// as long as the session it was started for is the current one. It ends by itself when the
// session changes, when no refresh token is stored, or when the service refuses the renewal;
// while the service does not answer it retries with back-off.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "tessaron/core/account/sign_in.hpp"

namespace tessaron::core {

// Where the keeper reads the time and sleeps; tests give their own so that nothing waits.
class KeeperClock {
 public:
  virtual ~KeeperClock() = default;
  // Nanoseconds since the UNIX epoch; 0 when the clock is before it.
  virtual std::uint64_t now_unix_nanos() = 0;
  virtual boost::asio::awaitable<void> sleep(std::chrono::nanoseconds delay) = 0;
};

// The system clock and the runtime's timers; its sleep is sleep_by_wall_clock over steady
// timer slices.
std::shared_ptr<KeeperClock> system_keeper_clock();

// The longest slice of a keeper's sleep.
inline constexpr std::chrono::nanoseconds kKeeperSlice = std::chrono::seconds(60);

// Sleeps until the wall clock (`now`, nanoseconds since the epoch) has moved `delay` past its
// reading at the call, in slices of at most kKeeperSlice (`slice` sleeps one), reading the wall
// clock again at each wake: a steady timer stands still while the computer is suspended, the
// wall clock does not, so a token due during a suspend is renewed at most a slice after the
// wake-up.
boost::asio::awaitable<void> sleep_by_wall_clock(
    std::chrono::nanoseconds delay, const std::function<std::uint64_t()>& now,
    const std::function<boost::asio::awaitable<void>(std::chrono::nanoseconds)>& slice);

// The longest single sleep: a far expiry is renewed after this long at the latest.
inline constexpr std::chrono::nanoseconds kKeeperMaxSleep = std::chrono::hours(24);

// How long to sleep before renewing a token that expires at `expiry` (ns since the epoch):
// until 60 s before it when that is more than 1 s away, else 1 s; never more than
// kKeeperMaxSleep. Saturates instead of overflowing.
[[nodiscard]] std::chrono::nanoseconds keeper_delay(std::uint64_t expiry_unix_nanos,
                                                    std::uint64_t now_unix_nanos);

// "2.5s", "37.123456789s", "60s".
[[nodiscard]] std::string format_seconds(std::chrono::nanoseconds delay);

// The keeper of the session with this generation.
boost::asio::awaitable<void> token_keeper(AccountServices services, std::uint64_t generation,
                                          std::shared_ptr<KeeperClock> clock);

}  // namespace tessaron::core
