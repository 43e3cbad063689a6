/*
 * Each service RPC is exposed here as a coroutine that yields a CallOutcome of its response type,
 * and all of them go through unary_call. Methods that take a request pass through encode_and_call.
 * It runs the proto encoder at once, copies the bytes into a std::string body and hands that to
 * call. GetChallenge and GetNews call call directly with an empty body. call turns the decoder
 * into the string_view form that unary_call takes and moves every argument into the coroutine
 * frame. The transport is taken by value there, so the caller's const reference is not used after
 * the wrapper returns.
 */
#include "tessaron/core/service/rpc.hpp"

#include <cstdint>
#include <string_view>
#include <utility>

namespace tessaron::core {
namespace {

using proto::Bytes;
using proto::ByteView;

// A plain function pointer, so only capture-free functions such as proto::decode_*_response fit
// here, never a lambda that holds state.
template <class Response>
using Decoder = proto::DecodeResult<Response> (*)(ByteView);

// The one call every method is made of. Everything it needs is held by value in the coroutine
// frame; the method name is a literal.
template <class Response>
boost::asio::awaitable<CallOutcome<Response>> call(HttpTransport transport, std::string base_url,
                                                   std::string_view method, std::string body,
                                                   Decoder<Response> decoder,
                                                   CancellationToken token) {
  // Named before the co_await: g++ 12 destroys temporaries inside it twice.
  auto decode = [decoder](std::string_view bytes) {
    // Reinterprets the characters as unsigned bytes without copying, so the decoded view points
    // straight into the buffer that unary_call passes in.
    return decoder(ByteView(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  };
  // Turns the view into an owned string, so the frame holds its own copy of the name when it is
  // moved into unary_call.
  std::string method_name(method);
  co_return co_await unary_call(std::move(transport), std::move(base_url), std::move(method_name),
                                std::move(body), decode, std::move(token));
}

// Copies the encoded bytes one for one into a std::string, the body type that call takes. Empty
// Bytes give an empty body.
std::string as_body(const Bytes& bytes) {
  return {bytes.begin(), bytes.end()};
}

// Encodes before returning, so the request may be a temporary of the caller.
template <class Response, class Request, class Encoder>
boost::asio::awaitable<CallOutcome<Response>> encode_and_call(
    const HttpTransport& transport, std::string base_url, std::string_view method,
    const Request& request, Encoder encode, Decoder<Response> decoder, CancellationToken token) {
  // encode(request) runs here, synchronously, before the awaitable is returned. Only the finished
  // body string reaches call's frame, and the request reference is not touched once this function
  // returns.
  return call<Response>(transport, std::move(base_url), method, as_body(encode(request)), decoder,
                        std::move(token));
}

}  // namespace

boost::asio::awaitable<CallOutcome<proto::LoginResponse>> rpc_login(
    const HttpTransport& transport, std::string base_url, const proto::LoginRequest& request,
    CancellationToken token) {
  // Pairs the "Login" method name with the login encoder and decoder. Every rpc_ wrapper below
  // follows this same pattern with its own name and codec pair.
  return encode_and_call<proto::LoginResponse>(transport, std::move(base_url), "Login", request,
                                               &proto::encode_login_request,
                                               &proto::decode_login_response, std::move(token));
}

boost::asio::awaitable<CallOutcome<proto::GetChallengeResponse>> rpc_get_challenge(
    const HttpTransport& transport, std::string base_url, CancellationToken token) {
  // The braces build an empty std::string, so GetChallenge is sent with no request payload at all.
  return call<proto::GetChallengeResponse>(transport, std::move(base_url), "GetChallenge", {},
                                           &proto::decode_get_challenge_response, std::move(token));
}

boost::asio::awaitable<CallOutcome<proto::ReportCrashResponse>> rpc_report_crash(
    const HttpTransport& transport, std::string base_url, const proto::ReportCrashRequest& request,
    CancellationToken token) {
  return encode_and_call<proto::ReportCrashResponse>(
      transport, std::move(base_url), "ReportCrash", request, &proto::encode_report_crash_request,
      &proto::decode_report_crash_response, std::move(token));
}

boost::asio::awaitable<CallOutcome<proto::ReportLauncherLogResponse>> rpc_report_launcher_log(
    const HttpTransport& transport, std::string base_url,
    const proto::ReportLauncherLogRequest& request, CancellationToken token) {
  return encode_and_call<proto::ReportLauncherLogResponse>(
      transport, std::move(base_url), "ReportLauncherLog", request,
      &proto::encode_report_launcher_log_request, &proto::decode_report_launcher_log_response,
      std::move(token));
}

boost::asio::awaitable<CallOutcome<proto::ReportMachineResponse>> rpc_report_machine(
    const HttpTransport& transport, std::string base_url,
    const proto::ReportMachineRequest& request, CancellationToken token) {
  return encode_and_call<proto::ReportMachineResponse>(
      transport, std::move(base_url), "ReportMachine", request,
      &proto::encode_report_machine_request, &proto::decode_report_machine_response,
      std::move(token));
}

boost::asio::awaitable<CallOutcome<proto::RefreshResponse>> rpc_refresh(
    const HttpTransport& transport, std::string base_url, const proto::RefreshRequest& request,
    CancellationToken token) {
  return encode_and_call<proto::RefreshResponse>(transport, std::move(base_url), "Refresh", request,
                                                 &proto::encode_refresh_request,
                                                 &proto::decode_refresh_response, std::move(token));
}

boost::asio::awaitable<CallOutcome<proto::ListProfilesResponse>> rpc_list_profiles(
    const HttpTransport& transport, std::string base_url, CancellationToken token) {
  // The request is a local that dies when this function returns. That works only because
  // encode_and_call encodes it before handing back the awaitable.
  const proto::ListProfilesRequest request{.platform = current_platform()};
  return encode_and_call<proto::ListProfilesResponse>(
      transport, std::move(base_url), "ListProfiles", request, &proto::encode_list_profiles_request,
      &proto::decode_list_profiles_response, std::move(token));
}

boost::asio::awaitable<CallOutcome<proto::CheckUpdateResponse>> rpc_check_update(
    const HttpTransport& transport, std::string base_url, const proto::CheckUpdateRequest& request,
    CancellationToken token) {
  // CheckUpdateRequest has the shape of GetManifestRequest and shares its encoder.
  return encode_and_call<proto::CheckUpdateResponse>(
      transport, std::move(base_url), "CheckUpdate", request,
      [](const proto::CheckUpdateRequest& r) { return proto::encode_get_manifest_request(r); },
      &proto::decode_check_update_response, std::move(token));
}

boost::asio::awaitable<CallOutcome<proto::GetNewsResponse>> rpc_get_news(
    const HttpTransport& transport, std::string base_url, CancellationToken token) {
  // As with GetChallenge, GetNews sends an empty body and only a decoder is supplied.
  return call<proto::GetNewsResponse>(transport, std::move(base_url), "GetNews", {},
                                      &proto::decode_get_news_response, std::move(token));
}

boost::asio::awaitable<CallOutcome<proto::GetManifestResponse>> rpc_get_manifest(
    const HttpTransport& transport, std::string base_url, const proto::GetManifestRequest& request,
    CancellationToken token) {
  // The encoder may be a lambda here because encode_and_call deduces Encoder as a template type,
  // unlike Decoder, which must be a function pointer.
  return encode_and_call<proto::GetManifestResponse>(
      transport, std::move(base_url), "GetManifest", request,
      [](const proto::GetManifestRequest& r) { return proto::encode_get_manifest_request(r); },
      &proto::decode_get_manifest_response, std::move(token));
}

}  // namespace tessaron::core
