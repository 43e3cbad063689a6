// The call operations of the ten methods of tessaron.api.v1.LauncherService: each encodes its
// request, makes one Connect unary call to one base URL and decodes its response. A call makes
// exactly one request, never retries or fails over, logs nothing, and sends the bearer token
// whenever the transport holds one (Login and Refresh included).
#pragma once

#include <boost/asio/awaitable.hpp>
#include <string>

#include "tessaron/core/base/cancellation.hpp"
#include "tessaron/core/service/proto/service_messages.hpp"
#include "tessaron/core/service/transport.hpp"

namespace tessaron::core {

// Each returns the call outcome: the decoded response, or Unreachable / Transport / App /
// Cancelled. The arguments are copied or encoded before the first suspension, so the caller's
// objects need not outlive the call.

[[nodiscard]] boost::asio::awaitable<CallOutcome<proto::LoginResponse>> rpc_login(
    const HttpTransport& transport, std::string base_url, const proto::LoginRequest& request,
    CancellationToken token = CancellationToken());

// Empty request body.
[[nodiscard]] boost::asio::awaitable<CallOutcome<proto::GetChallengeResponse>> rpc_get_challenge(
    const HttpTransport& transport, std::string base_url,
    CancellationToken token = CancellationToken());

[[nodiscard]] boost::asio::awaitable<CallOutcome<proto::ReportCrashResponse>> rpc_report_crash(
    const HttpTransport& transport, std::string base_url, const proto::ReportCrashRequest& request,
    CancellationToken token = CancellationToken());

[[nodiscard]] boost::asio::awaitable<CallOutcome<proto::ReportLauncherLogResponse>>
rpc_report_launcher_log(const HttpTransport& transport, std::string base_url,
                        const proto::ReportLauncherLogRequest& request,
                        CancellationToken token = CancellationToken());

[[nodiscard]] boost::asio::awaitable<CallOutcome<proto::ReportMachineResponse>> rpc_report_machine(
    const HttpTransport& transport, std::string base_url,
    const proto::ReportMachineRequest& request, CancellationToken token = CancellationToken());

[[nodiscard]] boost::asio::awaitable<CallOutcome<proto::RefreshResponse>> rpc_refresh(
    const HttpTransport& transport, std::string base_url, const proto::RefreshRequest& request,
    CancellationToken token = CancellationToken());

// Sends ListProfilesRequest{current_platform()}.
[[nodiscard]] boost::asio::awaitable<CallOutcome<proto::ListProfilesResponse>> rpc_list_profiles(
    const HttpTransport& transport, std::string base_url,
    CancellationToken token = CancellationToken());

[[nodiscard]] boost::asio::awaitable<CallOutcome<proto::CheckUpdateResponse>> rpc_check_update(
    const HttpTransport& transport, std::string base_url, const proto::CheckUpdateRequest& request,
    CancellationToken token = CancellationToken());

// Empty request body.
[[nodiscard]] boost::asio::awaitable<CallOutcome<proto::GetNewsResponse>> rpc_get_news(
    const HttpTransport& transport, std::string base_url,
    CancellationToken token = CancellationToken());

[[nodiscard]] boost::asio::awaitable<CallOutcome<proto::GetManifestResponse>> rpc_get_manifest(
    const HttpTransport& transport, std::string base_url, const proto::GetManifestRequest& request,
    CancellationToken token = CancellationToken());

}  // namespace tessaron::core
