// One description per message: number, name and member of every field, in ascending number
// order. The names are the ones the decoder reports in its error texts.
#pragma once

#include <tuple>

#include "service/proto/codec_engine.hpp"
#include "tessaron/core/service/proto/machine_report.hpp"
#include "tessaron/core/service/proto/manifest.hpp"
#include "tessaron/core/service/proto/service_messages.hpp"

namespace tessaron::core::proto::detail {

// Specializes Schema<M> with the stringified type name, which becomes the message half of each
// fault-context pair, and a constexpr tuple of field descriptors. Adding a message needs both a
// TESSARON_SCHEMA line and an entry in TESSARON_PROTO_MESSAGES below; without both, encode_message
// and decode_message are not instantiated for it.
#define TESSARON_SCHEMA(M, ...)                                  \
  template <>                                                    \
  struct Schema<M> {                                             \
    static constexpr std::string_view name = #M;                 \
    static constexpr auto fields = std::make_tuple(__VA_ARGS__); \
  }

// tessaron.machine.v1
TESSARON_SCHEMA(Signal, field(1, "kind", &Signal::kind), field(2, "digest", &Signal::digest),
                field(3, "weight", &Signal::weight));
// Only the numbers travel on the wire. Renumbering or reusing one here changes how bytes already
// encoded by the other side are read, while renaming a field alters only error texts.
// MachineReport is encoded on its own by encode_machine_report_fields and also appears as a field
// of two requests below.
TESSARON_SCHEMA(MachineReport, field(1, "schema_version", &MachineReport::schema_version),
                field(2, "signals", &MachineReport::signals),
                field(3, "flags", &MachineReport::flags),
                field(4, "platform", &MachineReport::platform), field(5, "os", &MachineReport::os),
                field(6, "launcher_version", &MachineReport::launcher_version),
                field(7, "nonce", &MachineReport::nonce),
                field(8, "public_key", &MachineReport::public_key),
                field(9, "signature", &MachineReport::signature),
                field(10, "timestamp_unix_nanos", &MachineReport::timestamp_unix_nanos));

// Shared by the release description and the manifest.
TESSARON_SCHEMA(Hash, field(1, "algo", &Hash::algo), field(2, "value", &Hash::value));
// A fault while decoding the hash member adds an ObjectRef.hash pair to the context next to the
// Hash pair, so the text shows the whole path.
TESSARON_SCHEMA(ObjectRef, field(1, "hash", &ObjectRef::hash), field(2, "size", &ObjectRef::size));

// Requests.
TESSARON_SCHEMA(ListProfilesRequest, field(1, "platform", &ListProfilesRequest::platform));
// encode_get_manifest_request also encodes a CheckUpdateRequest through this schema. Fields 1 and
// 2 here must therefore stay numbered like CheckUpdateRequest's fields 1 and 2.
TESSARON_SCHEMA(GetManifestRequest, field(1, "profile", &GetManifestRequest::profile),
                field(2, "platform", &GetManifestRequest::platform));
// Kept as its own schema even though the named encode path goes through GetManifestRequest,
// because TESSARON_PROTO_MESSAGES instantiates the generic templates for it too.
TESSARON_SCHEMA(CheckUpdateRequest,
                field(1, "current_version", &CheckUpdateRequest::current_version),
                field(2, "platform", &CheckUpdateRequest::platform));
TESSARON_SCHEMA(RefreshRequest, field(1, "refresh_token", &RefreshRequest::refresh_token));
// The machine report sits at field 3, so decoding checks its contents against the MachineReport
// schema and reports failures under LoginRequest.machine_report.
TESSARON_SCHEMA(LoginRequest, field(1, "username", &LoginRequest::username),
                field(2, "password", &LoginRequest::password),
                field(3, "machine_report", &LoginRequest::machine_report),
                field(4, "second_factor_code", &LoginRequest::second_factor_code));
// Wraps only the machine report, at field 1, which is the same number LoginRequest does not use
// for it. The two requests can't share bytes for that member.
TESSARON_SCHEMA(ReportMachineRequest,
                field(1, "machine_report", &ReportMachineRequest::machine_report));
// CrashReport reaches the named operations through ReportCrashRequest, which wraps it at field 1.
// LauncherLogReport and ReportLauncherLogRequest below follow the same layout.
TESSARON_SCHEMA(CrashReport, field(1, "build", &CrashReport::build),
                field(2, "build_version", &CrashReport::build_version),
                field(3, "loader", &CrashReport::loader),
                field(4, "exit_code", &CrashReport::exit_code), field(5, "log", &CrashReport::log),
                field(6, "attributes", &CrashReport::attributes),
                field(7, "created_at_unix_nanos", &CrashReport::created_at_unix_nanos));
TESSARON_SCHEMA(ReportCrashRequest, field(1, "report", &ReportCrashRequest::report));
TESSARON_SCHEMA(LauncherLogReport, field(1, "log", &LauncherLogReport::log),
                field(2, "attributes", &LauncherLogReport::attributes),
                field(3, "created_at_unix_nanos", &LauncherLogReport::created_at_unix_nanos));
TESSARON_SCHEMA(ReportLauncherLogRequest, field(1, "report", &ReportLauncherLogRequest::report));

// Responses.
TESSARON_SCHEMA(Tokens, field(1, "access", &Tokens::access),
                field(2, "access_expires_unix_nanos", &Tokens::access_expires_unix_nanos),
                field(3, "refresh", &Tokens::refresh),
                field(4, "refresh_expires_unix_nanos", &Tokens::refresh_expires_unix_nanos));
TESSARON_SCHEMA(MachineVerdict, field(1, "machine_id", &MachineVerdict::machine_id),
                field(2, "first_seen", &MachineVerdict::first_seen),
                field(3, "machine_ticket", &MachineVerdict::machine_ticket),
                field(4, "ticket_expires_unix_nanos", &MachineVerdict::ticket_expires_unix_nanos));
// A failed decode inside either member is reported with LoginResponse and the member name in the
// context, followed by the inner message's own pair.
TESSARON_SCHEMA(LoginResponse, field(1, "tokens", &LoginResponse::tokens),
                field(2, "machine", &LoginResponse::machine));
TESSARON_SCHEMA(RefreshResponse, field(1, "tokens", &RefreshResponse::tokens));
// The nonce and report_schema_version here correspond by name to MachineReport's fields 7 and 1.
// The codec itself does not link them.
TESSARON_SCHEMA(GetChallengeResponse, field(1, "nonce", &GetChallengeResponse::nonce),
                field(2, "expires_unix_nanos", &GetChallengeResponse::expires_unix_nanos),
                field(3, "report_schema_version", &GetChallengeResponse::report_schema_version));
TESSARON_SCHEMA(ReportMachineResponse, field(1, "verdict", &ReportMachineResponse::verdict));
// With ten fields numbered 1 to 10, field 10 still fits a one-byte key; see the Manifest note for
// where that stops.
TESSARON_SCHEMA(ProfileSummary, field(1, "name", &ProfileSummary::name),
                field(2, "version", &ProfileSummary::version),
                field(3, "total_size", &ProfileSummary::total_size),
                field(4, "server_address", &ProfileSummary::server_address),
                field(5, "loader", &ProfileSummary::loader),
                field(6, "has_features", &ProfileSummary::has_features),
                field(7, "platforms", &ProfileSummary::platforms),
                field(8, "locked", &ProfileSummary::locked),
                field(9, "lock_reason", &ProfileSummary::lock_reason),
                field(10, "minecraft_version", &ProfileSummary::minecraft_version));
TESSARON_SCHEMA(ListProfilesResponse, field(1, "profiles", &ListProfilesResponse::profiles));
TESSARON_SCHEMA(NewsItem, field(1, "id", &NewsItem::id), field(2, "title", &NewsItem::title),
                field(3, "body", &NewsItem::body),
                field(4, "published_at_unix_nanos", &NewsItem::published_at_unix_nanos),
                field(5, "tag", &NewsItem::tag), field(6, "link", &NewsItem::link),
                field(7, "banner_data_uri", &NewsItem::banner_data_uri));
TESSARON_SCHEMA(GetNewsResponse, field(1, "items", &GetNewsResponse::items));
// GetManifestResponse and CheckUpdateResponse share one layout: a payload at field 1 and a
// signature at field 2.
TESSARON_SCHEMA(GetManifestResponse, field(1, "manifest", &GetManifestResponse::manifest),
                field(2, "signature", &GetManifestResponse::signature));
TESSARON_SCHEMA(CheckUpdateResponse, field(1, "release", &CheckUpdateResponse::release),
                field(2, "signature", &CheckUpdateResponse::signature));
// ReportCrashResponse and ReportLauncherLogResponse use identical numbers, but they stay distinct
// types and are named differently in error texts.
TESSARON_SCHEMA(ReportCrashResponse, field(1, "accepted", &ReportCrashResponse::accepted),
                field(2, "message", &ReportCrashResponse::message));
TESSARON_SCHEMA(ReportLauncherLogResponse,
                field(1, "accepted", &ReportLauncherLogResponse::accepted),
                field(2, "message", &ReportLauncherLogResponse::message));

// Release description.
TESSARON_SCHEMA(LauncherArtifact, field(1, "platform", &LauncherArtifact::platform),
                field(2, "kind", &LauncherArtifact::kind),
                field(3, "object", &LauncherArtifact::object),
                field(4, "file_name", &LauncherArtifact::file_name));
// Besides appearing in a response, LauncherRelease has its own top-level decoder,
// decode_launcher_release, in messages.cpp.
TESSARON_SCHEMA(LauncherRelease, field(1, "schema_version", &LauncherRelease::schema_version),
                field(2, "version", &LauncherRelease::version),
                field(3, "released_at_unix_nanos", &LauncherRelease::released_at_unix_nanos),
                field(4, "artifacts", &LauncherRelease::artifacts),
                field(5, "minimum_version", &LauncherRelease::minimum_version),
                field(6, "notes", &LauncherRelease::notes));

// Manifest.
TESSARON_SCHEMA(ChunkRef, field(1, "hash", &ChunkRef::hash), field(2, "offset", &ChunkRef::offset),
                field(3, "size", &ChunkRef::size));
// Faults in any of these fields carry ManifestFile and the field name in their context, under
// whatever pair the enclosing Manifest field adds.
TESSARON_SCHEMA(ManifestFile, field(1, "path", &ManifestFile::path),
                field(2, "object", &ManifestFile::object),
                field(3, "executable", &ManifestFile::executable),
                field(4, "chunks", &ManifestFile::chunks),
                field(5, "policy", &ManifestFile::policy));
TESSARON_SCHEMA(FetchTuning, field(1, "chunk_size_bytes", &FetchTuning::chunk_size_bytes),
                field(2, "stall_floor_bps", &FetchTuning::stall_floor_bps),
                field(3, "stall_window_seconds", &FetchTuning::stall_window_seconds),
                field(4, "max_parallel", &FetchTuning::max_parallel),
                field(5, "max_parallel_per_host", &FetchTuning::max_parallel_per_host),
                field(6, "backoff_base_ms", &FetchTuning::backoff_base_ms));
TESSARON_SCHEMA(MirrorList, field(1, "base_urls", &MirrorList::base_urls));
// The member is spelled requires_ because requires is a keyword since C++20. The wire-side name
// stays "requires", and that is what error texts show.
TESSARON_SCHEMA(OptionMeta, field(1, "icon", &OptionMeta::icon),
                field(2, "badge", &OptionMeta::badge),
                field(3, "added_size", &OptionMeta::added_size),
                field(4, "requires", &OptionMeta::requires_),
                field(5, "incompatible_with", &OptionMeta::incompatible_with));
// Fields 5 to 10 sit beside the scalar ones, so a decode fault names FeatureOption and the member,
// whichever kind of field failed.
TESSARON_SCHEMA(FeatureOption, field(1, "id", &FeatureOption::id),
                field(2, "title", &FeatureOption::title),
                field(3, "description", &FeatureOption::description),
                field(4, "default_enabled", &FeatureOption::default_enabled),
                field(5, "files", &FeatureOption::files),
                field(6, "groups", &FeatureOption::groups), field(7, "meta", &FeatureOption::meta),
                field(8, "jvm_args", &FeatureOption::jvm_args),
                field(9, "game_args", &FeatureOption::game_args),
                field(10, "classpath", &FeatureOption::classpath));
TESSARON_SCHEMA(FeatureGroup, field(1, "id", &FeatureGroup::id),
                field(2, "title", &FeatureGroup::title),
                field(3, "description", &FeatureGroup::description),
                field(4, "selection", &FeatureGroup::selection),
                field(5, "required", &FeatureGroup::required),
                field(6, "options", &FeatureGroup::options));
TESSARON_SCHEMA(FeatureModel, field(1, "groups", &FeatureModel::groups));
// Manifest uses the highest numbers, up to 21. A key is number<<3|wire, and one varint byte holds
// up to 127, so numbers above 15 take two bytes. For example, field 16 with wire type 2 gives key
// 130, encoded as 0x82 0x01.
TESSARON_SCHEMA(
    Manifest, field(1, "schema_version", &Manifest::schema_version),
    field(2, "modpack", &Manifest::modpack), field(3, "version", &Manifest::version),
    field(4, "generated_at_unix_nanos", &Manifest::generated_at_unix_nanos),
    field(5, "files", &Manifest::files), field(6, "total_size", &Manifest::total_size),
    field(7, "fetch_tuning", &Manifest::fetch_tuning), field(8, "mirrors", &Manifest::mirrors),
    field(9, "user_writable", &Manifest::user_writable), field(10, "enforced", &Manifest::enforced),
    field(11, "server_address", &Manifest::server_address), field(12, "loader", &Manifest::loader),
    field(13, "features", &Manifest::features), field(14, "platform", &Manifest::platform),
    field(15, "minecraft_version", &Manifest::minecraft_version),
    field(16, "java_major", &Manifest::java_major), field(17, "jvm_args", &Manifest::jvm_args),
    field(18, "game_args", &Manifest::game_args), field(19, "classpath", &Manifest::classpath),
    field(20, "classpath_exclude", &Manifest::classpath_exclude),
    field(21, "main_class", &Manifest::main_class));

#undef TESSARON_SCHEMA

// Every message type of the codec, for the explicit instantiations.
// clang-format off
#define TESSARON_PROTO_MESSAGES(X) \
  X(Signal) \
  X(MachineReport) \
  X(Hash) \
  X(ObjectRef) \
  X(ListProfilesRequest) \
  X(GetManifestRequest) \
  X(CheckUpdateRequest) \
  X(RefreshRequest) \
  X(LoginRequest) \
  X(ReportMachineRequest) \
  X(CrashReport) \
  X(ReportCrashRequest) \
  X(LauncherLogReport) \
  X(ReportLauncherLogRequest) \
  X(Tokens) \
  X(MachineVerdict) \
  X(LoginResponse) \
  X(RefreshResponse) \
  X(GetChallengeResponse) \
  X(ReportMachineResponse) \
  X(ProfileSummary) \
  X(ListProfilesResponse) \
  X(NewsItem) \
  X(GetNewsResponse) \
  X(GetManifestResponse) \
  X(CheckUpdateResponse) \
  X(ReportCrashResponse) \
  X(ReportLauncherLogResponse) \
  X(LauncherArtifact) \
  X(LauncherRelease) \
  X(ChunkRef) \
  X(ManifestFile) \
  X(FetchTuning) \
  X(MirrorList) \
  X(OptionMeta) \
  X(FeatureOption) \
  X(FeatureGroup) \
  X(FeatureModel) \
  X(Manifest)
// clang-format on

}  // namespace tessaron::core::proto::detail
