// The messages of the service tessaron.api.v1.LauncherService: the request of each method
// (encoded by the launcher), the response of each (decoded by the launcher), the messages nested
// in them and the release description. Enumerations are open: any number that arrives is kept.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tessaron/core/service/platform.hpp"
#include "tessaron/core/service/proto/machine_report.hpp"
#include "tessaron/core/service/proto/wire.hpp"

namespace tessaron::core::proto {

// How a launcher artifact is installed; the numbers are the contract.
enum class ArtifactKind : std::int32_t {
  // Zero is the proto3 default, so an artifact whose kind is Unspecified has no kind field on the
  // wire, and a decoded artifact without one reads as Unspecified. Since the enum is carried as
  // int32, a number outside 0..4 is kept as it arrived rather than refused.
  Unspecified = 0,
  Executable = 1,
  AppImage = 2,
  AppBundle = 3,  // an application bundle packed as a gzip-compressed tar archive
  Installer = 4,
};

// The digest algorithm of a Hash: 2 is SHA-256, 3 is SHA-1, any other value BLAKE3.
enum class HashAlgo : std::int32_t { Unspecified = 0, Blake3 = 1, Sha256 = 2, Sha1 = 3 };

// Equality compares algo and the digest bytes member by member, so the same digest tagged with two
// different algorithms counts as two different hashes.
struct Hash {
  HashAlgo algo = HashAlgo::Unspecified;
  Bytes value;
  friend bool operator==(const Hash&, const Hash&) = default;
};

// The hash is none when the field is absent on the wire, which differs from a present but empty
// Hash (algo Unspecified, no bytes); size stays 0 when the field was left out.
struct ObjectRef {
  std::optional<Hash> hash;
  std::uint64_t size = 0;
  friend bool operator==(const ObjectRef&, const ObjectRef&) = default;
};

// ---- requests -------------------------------------------------------------------------------

struct ListProfilesRequest {
  // Defaults are left out when encoding, so ListProfilesRequest{} with PLATFORM_UNSPECIFIED
  // encodes to zero bytes, the same body as a message with no fields.
  Platform platform = Platform::PLATFORM_UNSPECIFIED;
  friend bool operator==(const ListProfilesRequest&, const ListProfilesRequest&) = default;
};

struct GetManifestRequest {
  // An empty profile is the default and is not written, so the service sees the same body as for a
  // request that never named a profile.
  std::string profile;
  Platform platform = Platform::PLATFORM_UNSPECIFIED;
  friend bool operator==(const GetManifestRequest&, const GetManifestRequest&) = default;
};

// Same shape as GetManifestRequest; encoded by the same routine.
struct CheckUpdateRequest {
  // Through the shared encoder, current_version is written under the field number that
  // GetManifestRequest uses for profile, and platform under platform's number.
  std::string current_version;
  Platform platform = Platform::PLATFORM_UNSPECIFIED;
  friend bool operator==(const CheckUpdateRequest&, const CheckUpdateRequest&) = default;
};

struct RefreshRequest {
  // An empty refresh token is the default and is left out, which yields an empty request body.
  std::string refresh_token;
  friend bool operator==(const RefreshRequest&, const RefreshRequest&) = default;
};

struct LoginRequest {
  std::string username;
  std::string password;
  std::optional<MachineReport> machine_report;  // absent: field 3 is not written at all
  // Written only when non-empty; a sign-in without a second factor sends no field 4 bytes.
  std::string second_factor_code;
  friend bool operator==(const LoginRequest&, const LoginRequest&) = default;
};

struct ReportMachineRequest {
  // A present MachineReport is always written, even when all its fields are defaults (a
  // zero-length field); only none leaves the field out.
  std::optional<MachineReport> machine_report;
  friend bool operator==(const ReportMachineRequest&, const ReportMachineRequest&) = default;
};

using Attributes = std::map<std::string, std::string>;

struct CrashReport {
  std::string build;
  std::string build_version;
  std::string loader;
  std::int32_t exit_code = 0;
  std::string log;
  // std::map keeps keys unique and sorted, so setting one key twice keeps only the last value, and
  // iteration runs in key order.
  Attributes attributes;
  std::int64_t created_at_unix_nanos = 0;
  friend bool operator==(const CrashReport&, const CrashReport&) = default;
};

struct ReportCrashRequest {
  std::optional<CrashReport> report;
  friend bool operator==(const ReportCrashRequest&, const ReportCrashRequest&) = default;
};

struct LauncherLogReport {
  std::string log;
  Attributes attributes;
  std::int64_t created_at_unix_nanos = 0;
  friend bool operator==(const LauncherLogReport&, const LauncherLogReport&) = default;
};

struct ReportLauncherLogRequest {
  std::optional<LauncherLogReport> report;
  friend bool operator==(const ReportLauncherLogRequest&,
                         const ReportLauncherLogRequest&) = default;
};

// ---- responses ------------------------------------------------------------------------------

struct Tokens {
  // The expiry fields are Unix nanoseconds and read 0 when the response left them out, so a 0
  // means the field was absent, not an expiry at the epoch.
  std::string access;
  std::int64_t access_expires_unix_nanos = 0;
  std::string refresh;
  std::int64_t refresh_expires_unix_nanos = 0;
  friend bool operator==(const Tokens&, const Tokens&) = default;
};

struct MachineVerdict {
  std::string machine_id;
  bool first_seen = false;
  std::string machine_ticket;
  std::int64_t ticket_expires_unix_nanos = 0;
  friend bool operator==(const MachineVerdict&, const MachineVerdict&) = default;
};

struct LoginResponse {
  // Both fields can be none after a successful decode, so a caller must check tokens and machine
  // before it uses them.
  std::optional<Tokens> tokens;
  std::optional<MachineVerdict> machine;
  friend bool operator==(const LoginResponse&, const LoginResponse&) = default;
};

struct RefreshResponse {
  std::optional<Tokens> tokens;
  friend bool operator==(const RefreshResponse&, const RefreshResponse&) = default;
};

struct GetChallengeResponse {
  // The nonce is Bytes rather than a string, so the decoder does not check it for UTF-8 and
  // arbitrary bytes survive.
  Bytes nonce;
  std::int64_t expires_unix_nanos = 0;
  std::uint32_t report_schema_version = 0;
  friend bool operator==(const GetChallengeResponse&, const GetChallengeResponse&) = default;
};

struct ReportMachineResponse {
  std::optional<MachineVerdict> verdict;
  friend bool operator==(const ReportMachineResponse&, const ReportMachineResponse&) = default;
};

struct ProfileSummary {
  std::string name;
  std::string version;
  std::uint64_t total_size = 0;
  std::string server_address;
  std::string loader;
  bool has_features = false;
  // Each platform number is kept even when it lies outside the Platform table; such a value has no
  // name or key from platform.hpp.
  std::vector<Platform> platforms;
  // When locked is false, lock_reason is expected to be empty; both decode to their defaults when
  // absent.
  bool locked = false;
  std::string lock_reason;
  std::string minecraft_version;
  friend bool operator==(const ProfileSummary&, const ProfileSummary&) = default;
};

struct ListProfilesResponse {
  std::vector<ProfileSummary> profiles;
  friend bool operator==(const ListProfilesResponse&, const ListProfilesResponse&) = default;
};

struct NewsItem {
  std::string id;
  std::string title;
  std::string body;
  std::int64_t published_at_unix_nanos = 0;
  std::string tag;
  std::string link;
  // String fields such as this one are checked for UTF-8 during decoding, so a body with invalid
  // text here fails the whole decode.
  std::string banner_data_uri;
  friend bool operator==(const NewsItem&, const NewsItem&) = default;
};

struct GetNewsResponse {
  std::vector<NewsItem> items;
  friend bool operator==(const GetNewsResponse&, const GetNewsResponse&) = default;
};

struct GetManifestResponse {
  // Held as Bytes, so no UTF-8 check or re-encoding touches it; decode_manifest parses it only
  // after these exact bytes have been checked against the signature.
  Bytes manifest;   // exactly the signed bytes
  Bytes signature;  // 64 bytes when valid
  friend bool operator==(const GetManifestResponse&, const GetManifestResponse&) = default;
};

struct CheckUpdateResponse {
  // decode_launcher_release parses these bytes; an empty value here means no release, not a
  // release with default fields.
  Bytes release;  // empty when no release is published
  Bytes signature;
  friend bool operator==(const CheckUpdateResponse&, const CheckUpdateResponse&) = default;
};

struct ReportCrashResponse {
  // A body without this field decodes as false, so a missing field reads the same as a refusal.
  bool accepted = false;
  std::string message;
  friend bool operator==(const ReportCrashResponse&, const ReportCrashResponse&) = default;
};

struct ReportLauncherLogResponse {
  bool accepted = false;
  std::string message;
  friend bool operator==(const ReportLauncherLogResponse&,
                         const ReportLauncherLogResponse&) = default;
};

// ---- release description --------------------------------------------------------------------

struct LauncherArtifact {
  // Any platform number is kept, and an artifact whose platform differs from current_platform() is
  // one that a self-update of this build does not install.
  Platform platform = Platform::PLATFORM_UNSPECIFIED;
  ArtifactKind kind = ArtifactKind::Unspecified;
  std::optional<ObjectRef> object;
  std::string file_name;
  friend bool operator==(const LauncherArtifact&, const LauncherArtifact&) = default;
};

struct LauncherRelease {
  std::uint32_t schema_version = 0;
  std::string version;
  std::int64_t released_at_unix_nanos = 0;
  std::vector<LauncherArtifact> artifacts;
  // Kept as text; the codec gives it no ordering or format.
  std::string minimum_version;
  std::string notes;
  friend bool operator==(const LauncherRelease&, const LauncherRelease&) = default;
};

// ---- encoders (request bodies; never fail) --------------------------------------------------

[[nodiscard]] Bytes encode_list_profiles_request(const ListProfilesRequest& request);
// Each encoder returns encode_message of its argument, so defaults are left out and the buffer is
// allocated once at its final size.
[[nodiscard]] Bytes encode_get_manifest_request(const GetManifestRequest& request);
[[nodiscard]] Bytes encode_get_manifest_request(const CheckUpdateRequest& request);
[[nodiscard]] Bytes encode_refresh_request(const RefreshRequest& request);
[[nodiscard]] Bytes encode_login_request(const LoginRequest& request);
[[nodiscard]] Bytes encode_report_machine_request(const ReportMachineRequest& request);
[[nodiscard]] Bytes encode_report_crash_request(const ReportCrashRequest& request);
[[nodiscard]] Bytes encode_report_launcher_log_request(const ReportLauncherLogRequest& request);

// ---- decoders (response bodies) -------------------------------------------------------------

using ByteView = std::span<const std::uint8_t>;

// Each decoder reads the whole body; any fault returns the decoder's text instead of a partial
// message.
[[nodiscard]] DecodeResult<LoginResponse> decode_login_response(ByteView body);
[[nodiscard]] DecodeResult<GetChallengeResponse> decode_get_challenge_response(ByteView body);
[[nodiscard]] DecodeResult<ReportMachineResponse> decode_report_machine_response(ByteView body);
[[nodiscard]] DecodeResult<RefreshResponse> decode_refresh_response(ByteView body);
[[nodiscard]] DecodeResult<ListProfilesResponse> decode_list_profiles_response(ByteView body);
[[nodiscard]] DecodeResult<GetManifestResponse> decode_get_manifest_response(ByteView body);
[[nodiscard]] DecodeResult<CheckUpdateResponse> decode_check_update_response(ByteView body);
[[nodiscard]] DecodeResult<GetNewsResponse> decode_get_news_response(ByteView body);
[[nodiscard]] DecodeResult<ReportCrashResponse> decode_report_crash_response(ByteView body);
[[nodiscard]] DecodeResult<ReportLauncherLogResponse> decode_report_launcher_log_response(
    ByteView body);
// Takes release bytes such as CheckUpdateResponse::release rather than a response body; under
// proto3 rules an empty input decodes to a release whose fields are all defaults.
[[nodiscard]] DecodeResult<LauncherRelease> decode_launcher_release(ByteView bytes);

}  // namespace tessaron::core::proto
