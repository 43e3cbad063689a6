// The two credential-store entries that let a sign-in outlive the process: the service's
// refresh token ("<endpointId>:<uuid>") and the authentication server's game session
// ("<endpointId>:<uuid>:yggdrasil", holding "<accessToken>\n<clientToken>"). Each store call
// runs as one job on the blocking pool; saving only logs its failures, reading yields none.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "tessaron/core/account/session.hpp"
#include "tessaron/core/service/secrets.hpp"

namespace tessaron::core {

inline constexpr std::string_view kAuthLogTarget = "tessaron_lib::auth";

// Runs `job` on `pool` and resumes the caller with its result on the caller's executor.
template <class F>
boost::asio::awaitable<std::invoke_result_t<F&>> run_blocking(boost::asio::any_io_executor pool,
                                                              F job) {
  using T = std::invoke_result_t<F&>;
  auto task = [job = std::move(job)]() mutable -> boost::asio::awaitable<T> { co_return job(); };
  co_return co_await boost::asio::co_spawn(pool, std::move(task), boost::asio::use_awaitable);
}

std::string refresh_token_user(std::string_view endpoint_id, std::string_view uuid);
std::string game_session_user(std::string_view endpoint_id, std::string_view uuid);

[[nodiscard]] Result<KeyringEntry> refresh_token_entry(std::string_view endpoint_id,
                                                       std::string_view uuid);
[[nodiscard]] Result<KeyringEntry> game_session_entry(std::string_view endpoint_id,
                                                      std::string_view uuid);

// "<accessToken>\n<clientToken>"
std::string game_session_secret(const Account& account);
// The stored game session split at its first line feed: (access token, client token); none
// when it holds no line feed.
std::optional<std::pair<std::string, std::string>> split_game_session(std::string_view secret);

// WARN "refresh token save failed for <uuid>: <e>" on any failure; answers whether it was saved.
boost::asio::awaitable<bool> save_refresh_token(boost::asio::any_io_executor pool,
                                                std::string endpoint_id, std::string uuid,
                                                std::string refresh_token);
// WARN "game session save failed for <uuid>: <e>" on any failure.
boost::asio::awaitable<void> save_game_session(boost::asio::any_io_executor pool,
                                               std::string endpoint_id, std::string uuid,
                                               Account account);
// The entry's text; none when it is missing (silently) or cannot be read (WARN
// "<label> unavailable: <e>").
boost::asio::awaitable<std::optional<std::string>> read_secret(boost::asio::any_io_executor pool,
                                                               KeyringEntry entry,
                                                               std::string label);
// read_secret of the refresh-token entry with the label "refresh token".
boost::asio::awaitable<std::optional<std::string>> load_secret(boost::asio::any_io_executor pool,
                                                               std::string endpoint_id,
                                                               std::string uuid);
// Deletes the entry on the pool; a missing entry counts as deleted.
boost::asio::awaitable<Result<void>> delete_secret(boost::asio::any_io_executor pool,
                                                   KeyringEntry entry);

}  // namespace tessaron::core
