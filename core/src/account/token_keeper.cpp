#include "tessaron/core/account/token_keeper.hpp"

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstdio>

#include "tessaron/core/account/credentials.hpp"
#include "tessaron/core/base/backoff.hpp"
#include "tessaron/core/base/log.hpp"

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
    asio::steady_timer timer(co_await asio::this_coro::executor, delay);
    boost::system::error_code ec;
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  }
};

bool is_no_answer(const CoreError& error) {
  return error.kind() == CoreError::Kind::NoEndpoint || error.kind() == CoreError::Kind::Transport;
}

}  // namespace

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
  for (;;) {
    if (cell.generation() != generation) co_return;
    const auto [signed_in, expiry] = cell.session_expiry();
    if (!signed_in) co_return;
    const std::uint64_t now = clock->now_unix_nanos();
    const std::chrono::nanoseconds delay =
        retry_delay.count() != 0 ? retry_delay : keeper_delay(expiry, now);
    co_await clock->sleep(delay);

    if (cell.generation() != generation) co_return;
    const auto key = cell.account_key();
    if (!key) co_return;
    auto refresh = co_await load_secret(services.blocking, key->endpoint_id, key->uuid);
    if (!refresh) co_return;
    auto tokens = co_await services.core->renew_tokens(std::move(*refresh));
    if (tokens) {
      // Stored only for the session this keeper serves: a sign-out or a new sign-in during
      // the renewal keeps neither the bearer nor the refresh token of the old one.
      AsyncMutex::Guard writes = co_await services.credentials_lock->lock();
      const std::uint64_t expires =
          tokens->access_expires_unix_nanos > 0
              ? static_cast<std::uint64_t>(tokens->access_expires_unix_nanos)
              : 0;
      if (!cell.update_access_token_if(generation, std::move(tokens->access), expires)) {
        wipe(tokens->refresh);
        co_return;
      }
      co_await save_refresh_token(services.blocking, key->endpoint_id, key->uuid,
                                  std::move(tokens->refresh));
      retry_delay = std::chrono::nanoseconds(0);
      attempts = 0;
      continue;
    }
    if (is_no_answer(tokens.error())) {
      ++attempts;
      retry_delay = backoff_delay(attempts, 5s, 120s);
      log::warn(kCommandsLogTarget, "сервер не ответил на продление, повтор через " +
                                        format_seconds(retry_delay) + ": " +
                                        tokens.error().display());
      continue;
    }
    log::warn(kCommandsLogTarget, "token keeper stopping: " + tokens.error().display());
    co_return;
  }
}

}  // namespace tessaron::core
