#include "tessaron/core/account/token_keeper.hpp"

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstdio>

#include "tessaron/core/account/credentials.hpp"
#include "tessaron/core/base/backoff.hpp"
#include "tessaron/core/base/log.hpp"

// g++ 12 inlines Asio's frame allocator into some of these coroutines and then takes the
// frame's own operator delete for a mismatch with the allocator's operator new (a known false
// positive of -Wmismatched-new-delete with coroutine frames).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace tessaron::core {

namespace asio = boost::asio;
using namespace std::chrono_literals;

namespace {

class SystemClock final : public KeeperClock {
 public:
  std::uint64_t now_unix_nanos() override {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
    return ns > 0 ? static_cast<std::uint64_t>(ns) : 0;
  }
  asio::awaitable<void> sleep(std::chrono::nanoseconds delay) override {
    const std::function<std::uint64_t()> now = [this] { return now_unix_nanos(); };
    const std::function<asio::awaitable<void>(std::chrono::nanoseconds)> slice =
        [](std::chrono::nanoseconds d) -> asio::awaitable<void> {
      asio::steady_timer timer(co_await asio::this_coro::executor, d);
      boost::system::error_code ec;
      co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    };
    co_await sleep_by_wall_clock(delay, now, slice);
  }
};

bool is_no_answer(const CoreError& error) {
  return error.kind() == CoreError::Kind::NoEndpoint || error.kind() == CoreError::Kind::Transport;
}

}  // namespace

asio::awaitable<void> sleep_by_wall_clock(
    std::chrono::nanoseconds delay, const std::function<std::uint64_t()>& now,
    const std::function<asio::awaitable<void>(std::chrono::nanoseconds)>& slice) {
  if (delay.count() <= 0) co_return;
  const std::uint64_t start = now();
  const auto wanted = static_cast<std::uint64_t>(delay.count());
  for (;;) {
    const std::uint64_t at = now();
    // A clock set back counts as no time passed; forward (or a suspend) as time passed.
    const std::uint64_t passed = at > start ? at - start : 0;
    if (passed >= wanted) co_return;
    const auto left = std::chrono::nanoseconds(static_cast<std::int64_t>(wanted - passed));
    co_await slice(std::min(left, kKeeperSlice));
  }
}

std::shared_ptr<KeeperClock> system_keeper_clock() {
  return std::make_shared<SystemClock>();
}

std::chrono::nanoseconds keeper_delay(std::uint64_t expiry_unix_nanos,
                                      std::uint64_t now_unix_nanos) {
  constexpr std::uint64_t kLead = 60'000'000'000;
  constexpr std::uint64_t kMinimum = 1'000'000'001;
  // The token is due for renewal at expiry - 60 s; compare without leaving unsigned range.
  if (expiry_unix_nanos <= now_unix_nanos ||
      expiry_unix_nanos - now_unix_nanos < kLead + kMinimum) {
    return 1s;
  }
  const std::uint64_t wait = expiry_unix_nanos - now_unix_nanos - kLead;
  const auto cap = static_cast<std::uint64_t>(kKeeperMaxSleep.count());
  return std::chrono::nanoseconds(static_cast<std::int64_t>(std::min(wait, cap)));
}

std::string format_seconds(std::chrono::nanoseconds delay) {
  const long long total = delay.count() < 0 ? 0 : delay.count();
  std::string text = std::to_string(total / 1'000'000'000);
  if (const long long fraction = total % 1'000'000'000; fraction != 0) {
    char digits[16];
    std::snprintf(digits, sizeof digits, "%09lld", fraction);
    std::string part(digits);
    while (part.ends_with('0')) part.pop_back();
    text += '.';
    text += part;
  }
  text += 's';
  return text;
}

asio::awaitable<void> token_keeper(AccountServices services, std::uint64_t generation,
                                   std::shared_ptr<KeeperClock> clock) {
  SessionCell& cell = *services.session;
  std::chrono::nanoseconds retry_delay{0};
  std::uint32_t attempts = 0;
  // A rotated refresh token that the credential store refused: the stored one is spent, so the
  // next pass uses (and saves again) this one.
  std::optional<std::string> unsaved;
  auto drop_unsaved = [&unsaved] {
    if (unsaved) wipe(*unsaved);
    unsaved.reset();
  };
  for (;;) {
    if (cell.generation() != generation) break;
    const auto [signed_in, expiry] = cell.session_expiry();
    if (!signed_in) break;
    const std::uint64_t now = clock->now_unix_nanos();
    const std::chrono::nanoseconds delay =
        retry_delay.count() != 0 ? retry_delay : keeper_delay(expiry, now);
    co_await clock->sleep(delay);

    const auto key = cell.account_key();
    if (!key) break;
    std::optional<std::string> refresh;
    bool from_memory = false;
    {
      // Read under the credential writes' lock and only while the generation is still ours: a
      // new sign-in of the same account saves its refresh token and sets its session in one
      // hold of it, so a keeper of the old session never reads (and spends) the new token.
      AsyncMutex::Guard writes = co_await services.credentials_lock->lock();
      if (cell.generation() != generation) break;
      if (unsaved) {
        refresh = std::move(unsaved);
        unsaved.reset();
        from_memory = true;
      } else {
        refresh = co_await load_secret(services.blocking, key->endpoint_id, key->uuid);
      }
    }
    if (!refresh) break;
    auto tokens = co_await services.core->renew_tokens(key->endpoint_id, *refresh);
    if (tokens) {
      wipe(*refresh);
      // Stored only for the session this keeper serves: a sign-out or a new sign-in during
      // the renewal keeps neither the bearer nor the refresh token of the old one.
      AsyncMutex::Guard writes = co_await services.credentials_lock->lock();
      const std::uint64_t expires =
          tokens->access_expires_unix_nanos > 0
              ? static_cast<std::uint64_t>(tokens->access_expires_unix_nanos)
              : 0;
      if (!cell.update_access_token_if(generation, std::move(tokens->access), expires)) {
        wipe(tokens->refresh);
        break;
      }
      const bool saved = co_await save_refresh_token(services.blocking, key->endpoint_id, key->uuid,
                                                     tokens->refresh);
      if (saved) {
        wipe(tokens->refresh);
      } else {
        unsaved = std::move(tokens->refresh);
      }
      retry_delay = std::chrono::nanoseconds(0);
      attempts = 0;
      continue;
    }
    if (is_no_answer(tokens.error())) {
      // Not spent: a token held in memory is sent again by the next pass.
      if (from_memory) {
        unsaved = std::move(*refresh);
      } else {
        wipe(*refresh);
      }
      ++attempts;
      retry_delay = backoff_delay(attempts, 5s, 120s);
      log::warn(kCommandsLogTarget, "сервер не ответил на продление, повтор через " +
                                        format_seconds(retry_delay) + ": " +
                                        tokens.error().display());
      continue;
    }
    wipe(*refresh);
    log::warn(kCommandsLogTarget, "token keeper stopping: " + tokens.error().display());
    break;
  }
  drop_unsaved();
}

}  // namespace tessaron::core
