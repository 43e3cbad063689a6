// The generic encode/decode for every message, and the named operations of the service.
#include "service/proto/schemas.hpp"

namespace tessaron::core::proto {

// Forwards to the schema-driven detail::encode. The definition exists only in this file, so
// callers in other files rely on the explicit instantiations below.
template <class M>
Bytes encode_message(const M& message) {
  return detail::encode(message);
}

template <class M>
DecodeResult<M> decode_message(std::span<const std::uint8_t> bytes) {
  return detail::decode<M>(bytes.data(), bytes.size());
}

// Emits explicit instantiations of both templates for one message type. Applied through
// TESSARON_PROTO_MESSAGES, it covers exactly the types listed there, and a type missing from that
// list gets no instantiation here.
#define TESSARON_INSTANTIATE(M)               \
  template Bytes encode_message<M>(const M&); \
  template DecodeResult<M> decode_message<M>(std::span<const std::uint8_t>);
TESSARON_PROTO_MESSAGES(TESSARON_INSTANTIATE)
#undef TESSARON_INSTANTIATE

Bytes encode_list_profiles_request(const ListProfilesRequest& r) {
  return detail::encode(r);
}
Bytes encode_get_manifest_request(const GetManifestRequest& r) {
  return detail::encode(r);
}
// Only the values are copied, and the profile slot receives current_version. The wire output
// carries field numbers, not member names, so the bytes match what CheckUpdateRequest's own schema
// would give.
Bytes encode_get_manifest_request(const CheckUpdateRequest& r) {
  // The same shape (a text as field 1, a platform as field 2), so the same routine.
  return detail::encode(GetManifestRequest{r.current_version, r.platform});
}
Bytes encode_refresh_request(const RefreshRequest& r) {
  return detail::encode(r);
}
Bytes encode_login_request(const LoginRequest& r) {
  return detail::encode(r);
}
Bytes encode_report_machine_request(const ReportMachineRequest& r) {
  return detail::encode(r);
}
Bytes encode_report_crash_request(const ReportCrashRequest& r) {
  return detail::encode(r);
}
Bytes encode_report_launcher_log_request(const ReportLauncherLogRequest& r) {
  return detail::encode(r);
}
Bytes encode_machine_report_fields(const MachineReport& report) {
  return detail::encode(report);
}

// Each decode_* routine parses the whole buffer as one top-level message of the named type.
// Success or fault comes back inside the DecodeResult, so the caller must inspect it before using
// the message.
DecodeResult<LoginResponse> decode_login_response(ByteView b) {
  return detail::decode<LoginResponse>(b.data(), b.size());
}
DecodeResult<GetChallengeResponse> decode_get_challenge_response(ByteView b) {
  return detail::decode<GetChallengeResponse>(b.data(), b.size());
}
DecodeResult<ReportMachineResponse> decode_report_machine_response(ByteView b) {
  return detail::decode<ReportMachineResponse>(b.data(), b.size());
}
DecodeResult<RefreshResponse> decode_refresh_response(ByteView b) {
  return detail::decode<RefreshResponse>(b.data(), b.size());
}
DecodeResult<ListProfilesResponse> decode_list_profiles_response(ByteView b) {
  return detail::decode<ListProfilesResponse>(b.data(), b.size());
}
DecodeResult<GetManifestResponse> decode_get_manifest_response(ByteView b) {
  return detail::decode<GetManifestResponse>(b.data(), b.size());
}
DecodeResult<CheckUpdateResponse> decode_check_update_response(ByteView b) {
  return detail::decode<CheckUpdateResponse>(b.data(), b.size());
}
DecodeResult<GetNewsResponse> decode_get_news_response(ByteView b) {
  return detail::decode<GetNewsResponse>(b.data(), b.size());
}
DecodeResult<ReportCrashResponse> decode_report_crash_response(ByteView b) {
  return detail::decode<ReportCrashResponse>(b.data(), b.size());
}
DecodeResult<ReportLauncherLogResponse> decode_report_launcher_log_response(ByteView b) {
  return detail::decode<ReportLauncherLogResponse>(b.data(), b.size());
}
DecodeResult<LauncherRelease> decode_launcher_release(ByteView b) {
  return detail::decode<LauncherRelease>(b.data(), b.size());
}
// Same pattern as the others, but it takes the std::span directly instead of a ByteView.
DecodeResult<Manifest> decode_manifest(std::span<const std::uint8_t> b) {
  return detail::decode<Manifest>(b.data(), b.size());
}

}  // namespace tessaron::core::proto
