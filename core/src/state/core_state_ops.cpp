// The core state's calls of the service: the build list, the manifest fetch with its retries,
// the token refresh and the machine check. Each runs under the endpoint fail-over.
#include "tessaron/core/base/backoff.hpp"
#include "tessaron/core/base/cancellable_wait.hpp"
#include "tessaron/core/base/log.hpp"
#include "tessaron/core/base/version.hpp"
#include "tessaron/core/service/platform.hpp"
#include "tessaron/core/service/rpc.hpp"
#include "tessaron/core/state/core_state.hpp"

namespace tessaron::core {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

constexpr std::string_view kLogTarget = "tessaron_core::state";
// Counts whole fail-over rounds for a manifest. Only transport errors start another round.
constexpr std::uint32_t kManifestAttempts = 3;

}  // namespace

asio::awaitable<Result<std::vector<proto::ProfileSummary>>> CoreState::list_profiles(
    CancellationToken cancel) {
  // The transport is copied into the attempt, so each attempt holds its own handle.
  const HttpTransport transport = transport_;
  // with_failover calls this with each base URL it tries.
  auto attempt = [transport, cancel](std::string base) {
    return rpc_list_profiles(transport, std::move(base), cancel);
  };
  auto response = co_await endpoint_pool_->with_failover(attempt);
  if (!response) co_return fail(std::move(response.error()));
  co_return std::move(response->profiles);
}

asio::awaitable<Result<SharedSignedManifest>> CoreState::fetch_manifest(std::string build_id,
                                                                        CancellationToken cancel) {
  // Taken before the first request: when fetches of one build overlap, the one that started
  // later leaves its manifest in the cache, whichever finishes last.
  const std::uint64_t sequence = next_fetch_sequence_.fetch_add(1);
  const proto::GetManifestRequest request{.profile = build_id, .platform = current_platform()};
  const HttpTransport transport = transport_;
  auto attempt = [transport, request, cancel](std::string base) {
    return rpc_get_manifest(transport, std::move(base), request, cancel);
  };

  // This value is overwritten by the first round, because the loop always runs at least once.
  Result<proto::GetManifestResponse> response = fail(CoreError::no_endpoint());
  // For example: round 1 fails with a transport error, then waits backoff_delay(1, 1s, 4s). Round
  // 2 fails the same way and waits again. Round 3 breaks with its error. Any non-transport error
  // or any success breaks at once.
  for (std::uint32_t n = 1;; ++n) {
    response = co_await endpoint_pool_->with_failover(attempt);
    if (response || response.error().kind() != CoreError::Kind::Transport ||
        n >= kManifestAttempts) {
      break;
    }
    log::warn(kLogTarget, "манифест не дошёл, прошу ещё раз", log::display("profile", build_id),
              log::num("attempt", n), log::display("error", response.error().display()));
    // Cancelling during the wait ends the fetch with the wait's error, and no further round
    // starts.
    if (auto waited = co_await cancellable_wait(backoff_delay(n, 1s, 4s), cancel); !waited) {
      co_return fail(std::move(waited.error()));
    }
  }
  if (!response) co_return fail(std::move(response.error()));

  // The signature is checked against trusted_keys_ before caching, so only verified manifests ever
  // reach the cache.
  auto verified = verify_signed_manifest(trusted_keys_, response->manifest, response->signature);
  if (!verified) co_return fail(std::move(verified.error()));

  {
    std::lock_guard lock(manifest_mutex_);
    auto [it, inserted] =
        manifest_cache_.try_emplace(build_id, CachedManifest{sequence, *verified});
    // For example, fetch A takes sequence 5 and fetch B takes 6. If B stores first, A finds 6 and
    // leaves it. If A stores first, B overwrites it.
    if (!inserted && it->second.sequence < sequence) it->second = {sequence, *verified};
  }
  // The caller gets its own verified manifest, even when the cache kept a newer one.
  co_return std::move(*verified);
}

asio::awaitable<Result<proto::Tokens>> CoreState::refresh_tokens(std::string endpoint_id,
                                                                 std::string refresh_token,
                                                                 CancellationToken cancel) {
  auto tokens =
      co_await renew_tokens(std::move(endpoint_id), std::move(refresh_token), std::move(cancel));
  // The access token on the transport changes only when the renewal succeeded.
  if (tokens) transport_.set_access_token(tokens->access);
  co_return tokens;
}

// Unlike refresh_tokens, this leaves the transport's access token untouched.
asio::awaitable<Result<proto::Tokens>> CoreState::renew_tokens(std::string endpoint_id,
                                                               std::string refresh_token,
                                                               CancellationToken cancel) {
  // The refresh token was issued by the session's endpoint and is good there alone: another
  // endpoint, even the fastest one, never sees it.
  const std::optional<std::string> base = endpoint_base_url(endpoint_id);
  // An unknown endpoint id fails without sending any request.
  if (!base) co_return fail(CoreError::no_endpoint());
  const proto::RefreshRequest request{.refresh_token = std::move(refresh_token)};
  auto response = co_await rpc_refresh(transport_, *base, request, std::move(cancel));
  if (!response) co_return fail(core_error_from_call(std::move(response.error())));
  // A successful response without tokens is reported as a transport error.
  if (!response->tokens) {
    co_return fail(CoreError::transport("refresh response missing tokens"));
  }
  co_return std::move(*response->tokens);
}

asio::awaitable<Result<void>> CoreState::check_machine(CancellationToken cancel) {
  // With no signal key the check succeeds without contacting the server, and the machine ticket is
  // left as it was.
  if (!signal_key_) co_return Result<void>{};
  // The identity is built once before the fail-over and shared by every attempt.
  const std::shared_ptr<const MachineIdentity> identity = co_await machine_identity();
  const HttpTransport transport = transport_;
  // The attempt borrows the provider, while identity_provider_ keeps owning it.
  const IdentityProvider* provider = identity_provider_.get();
  using Verdict = std::optional<proto::MachineVerdict>;
  auto attempt = [transport, identity, provider,
                  cancel](std::string base) -> asio::awaitable<CallOutcome<Verdict>> {
    // Each attempt asks its endpoint for a fresh challenge, so every report carries the nonce of
    // the endpoint it goes to.
    auto challenge = co_await rpc_get_challenge(transport, base, cancel);
    if (!challenge) co_return std::unexpected(std::move(challenge.error()));
    // An empty nonce means no report is sent. This gives an empty verdict, which clears the
    // machine ticket below.
    if (challenge->nonce.empty()) co_return Verdict{};
    // Named before the co_await: g++ 12 destroys temporaries inside it twice.
    std::shared_ptr<const MachineIdentity> held = identity;
    proto::Bytes nonce = challenge->nonce;
    std::string version(kLauncherVersion);
    proto::ReportMachineRequest request;
    request.machine_report = co_await provider->build_machine_report(
        std::move(held), std::move(nonce), std::move(version));
    auto report = co_await rpc_report_machine(transport, std::move(base), request, cancel);
    if (!report) co_return std::unexpected(std::move(report.error()));
    co_return std::move(report->verdict);
  };
  auto verdict = co_await endpoint_pool_->with_failover(attempt);
  if (!verdict) co_return fail(std::move(verdict.error()));
  // A verdict sets the ticket to its machine_ticket. No verdict clears the ticket.
  transport_.set_machine_ticket(*verdict ? std::optional<std::string>((*verdict)->machine_ticket)
                                         : std::nullopt);
  co_return Result<void>{};
}

}  // namespace tessaron::core
