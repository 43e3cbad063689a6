// Our codec against libprotobuf on the same messages: what we encode, libprotobuf parses to the
// message built with its own API, and what libprotobuf serialises, we decode to our struct.
#include <google/protobuf/util/message_differencer.h>
#include <gtest/gtest.h>

#include "tessaron/api/v1/launcher.pb.h"
#include "tessaron/api/v1/manifest.pb.h"
#include "tessaron/api/v1/release.pb.h"
#include "tessaron/core/service/proto/manifest.hpp"
#include "tessaron/core/service/proto/service_messages.hpp"
#include "tessaron/machine/v1/machine.pb.h"

namespace tessaron::core::proto {
namespace {

namespace pb = ::tessaron::api::v1;
namespace pbm = ::tessaron::machine::v1;
using google::protobuf::util::MessageDifferencer;

// Copies the characters of a string into a Bytes buffer, one byte per char, so plain text can
// stand in for manifest or release bytes.
Bytes bytes_of(std::string_view s) {
  return Bytes(s.begin(), s.end());
}
// Turns encoder output back into a std::string so it can be compared byte for byte with
// libprotobuf's SerializeAsString.
std::string text_of(const Bytes& b) {
  return std::string(b.begin(), b.end());
}

// Checks both directions. Our encoding must parse in libprotobuf and equal the reference field for
// field. libprotobuf's serialisation must decode to a struct equal to ours. Comparing parsed
// messages rather than bytes lets this pass where field or map entry order may differ. Ours needs
// operator== and a decode_message overload, and Pb is any generated message type.
template <class Ours, class Pb>
void check_both_ways(const Ours& ours, const Pb& reference) {
  const Bytes encoded = encode_message(ours);
  Pb parsed;
  // ParseFromArray takes an int length, hence the cast. An ASSERT here returns from this helper
  // only, skipping the reverse direction when our bytes do not parse at all.
  ASSERT_TRUE(parsed.ParseFromArray(encoded.data(), static_cast<int>(encoded.size())));
  EXPECT_TRUE(MessageDifferencer::Equals(parsed, reference))
      << "ours:\n"
      << parsed.DebugString() << "libprotobuf:\n"
      << reference.DebugString();

  const std::string serialised = reference.SerializeAsString();
  // The serialised string is viewed as unsigned bytes in place. Decoding yields a value or an
  // error whose text is printed when it fails.
  auto decoded = decode_message<Ours>(
      std::span(reinterpret_cast<const std::uint8_t*>(serialised.data()), serialised.size()));
  ASSERT_TRUE(decoded) << decoded.error();
  EXPECT_TRUE(*decoded == ours);
}

// Builds the struct side of the shared machine report. Every field holds a non-default value
// except the second signal's weight, so a field that the encoder drops or swaps shows up as a
// mismatch.
MachineReport sample_report() {
  MachineReport r;
  r.schema_version = 1;
  // The numeric kinds and flags must equal the enum values the reference sets below (the two
  // SIGNAL_KIND and two MACHINE_FLAG constants), or both directions fail. The second signal's zero
  // weight is left unset in the reference, since proto3 writes no default scalars.
  r.signals = {Signal{2, {1, 2, 3}, 10}, Signal{14, {0xff}, 0}};
  // The -1 flag checks that a negative enum survives: protobuf writes negative enum values as
  // ten-byte sign-extended varints.
  r.flags = {3, 6, -1};
  r.platform = Platform::PLATFORM_LINUX;
  r.os = "linux";
  r.launcher_version = "2.0.4";
  r.nonce = {9, 8, 7};
  r.public_key = {0x30, 0x2a};
  r.signature = Bytes(64, 0x5a);
  // A value far above 2^32 checks the full 64-bit varint path.
  r.timestamp_unix_nanos = 1'765'000'000'123'456'789ull;
  return r;
}

// The same report built through libprotobuf's API. It must stay in step with sample_report field
// by field.
pbm::MachineReport sample_report_pb() {
  pbm::MachineReport r;
  r.set_schema_version(1);
  auto* s = r.add_signals();
  s->set_kind(pbm::SIGNAL_KIND_UUID);
  // Byte fields take std::string in libprotobuf. The escapes give the same bytes as the Bytes
  // initialisers in sample_report.
  s->set_digest("\x01\x02\x03");
  s->set_weight(10);
  s = r.add_signals();
  s->set_kind(pbm::SIGNAL_KIND_HOST);
  s->set_digest("\xff");
  r.add_flags(pbm::MACHINE_FLAG_SOFTWARE_KEY);
  r.add_flags(pbm::MACHINE_FLAG_INCOMPLETE);
  // Casting to the generated enum lets the reference hold the same raw -1 as the struct's flags.
  r.add_flags(static_cast<pbm::MachineFlag>(-1));
  r.set_platform(pb::PLATFORM_LINUX);
  r.set_os("linux");
  r.set_launcher_version("2.0.4");
  r.set_nonce("\x09\x08\x07");
  r.set_public_key("\x30\x2a");
  r.set_signature(std::string(64, 0x5a));
  r.set_timestamp_unix_nanos(1'765'000'000'123'456'789ull);
  return r;
}

// Each block pairs a request struct with its libprotobuf counterpart and checks them both ways.
TEST(ProtoInterop, Requests) {
  {
    LoginRequest ours;
    // Non-ASCII text checks that string fields carry UTF-8 bytes unchanged.
    ours.username = "игрок";
    ours.password = "p@ss";
    ours.machine_report = sample_report();
    ours.second_factor_code = "123456";
    pb::LoginRequest ref;
    ref.set_username("игрок");
    ref.set_password("p@ss");
    *ref.mutable_machine_report() = sample_report_pb();
    ref.set_second_factor_code("123456");
    // check_both_ways compares parsed messages; the line below also pins the exact bytes for this
    // message.
    check_both_ways(ours, ref);
    // Without maps, the bytes are the same as libprotobuf's.
    EXPECT_EQ(text_of(encode_login_request(ours)), ref.SerializeAsString());
  }
  {
    // Aggregate-initialised with the sample report as its only field.
    ReportMachineRequest ours{sample_report()};
    pb::ReportMachineRequest ref;
    *ref.mutable_machine_report() = sample_report_pb();
    check_both_ways(ours, ref);
  }
  {
    ReportCrashRequest ours;
    // emplace engages the optional report and returns a reference to fill in place.
    auto& report = ours.report.emplace();
    report.build = "duskrpg";
    report.build_version = "1.4";
    report.loader = "fabric";
    // A negative exit code checks that the sign survives both directions.
    report.exit_code = -1073741819;
    report.log = "line 1\nline 2\n";
    // libprotobuf promises no order for map entries when serialising, so this block is checked
    // only through check_both_ways and not by comparing bytes.
    report.attributes = {{"launcher", "2.0.4"}, {"platform", "PLATFORM_LINUX"}, {"os", "linux"}};
    // A negative timestamp checks signed 64-bit handling.
    report.created_at_unix_nanos = -5;
    pb::ReportCrashRequest ref;
    auto* r = ref.mutable_report();
    r->set_build("duskrpg");
    r->set_build_version("1.4");
    r->set_loader("fabric");
    r->set_exit_code(-1073741819);
    r->set_log("line 1\nline 2\n");
    (*r->mutable_attributes())["launcher"] = "2.0.4";
    (*r->mutable_attributes())["platform"] = "PLATFORM_LINUX";
    (*r->mutable_attributes())["os"] = "linux";
    r->set_created_at_unix_nanos(-5);
    check_both_ways(ours, ref);
  }
  {
    ReportLauncherLogRequest ours;
    auto& report = ours.report.emplace();
    report.log = "x";
    // An entry whose value is empty must still appear in the map after each direction, not be
    // dropped as a default.
    report.attributes = {{"empty", ""}};
    report.created_at_unix_nanos = 42;
    pb::ReportLauncherLogRequest ref;
    ref.mutable_report()->set_log("x");
    (*ref.mutable_report()->mutable_attributes())["empty"] = "";
    ref.mutable_report()->set_created_at_unix_nanos(42);
    check_both_ways(ours, ref);
  }
  {
    // Positional initialisers, profile then platform, as the reference setters show.
    GetManifestRequest ours{"duskrpg", Platform::PLATFORM_LINUX};
    pb::GetManifestRequest ref;
    ref.set_profile("duskrpg");
    ref.set_platform(pb::PLATFORM_LINUX);
    check_both_ways(ours, ref);
    // CheckUpdateRequest goes through the GetManifest encoder. The byte comparison holds only
    // while both messages share field numbers and types for their string and platform fields.
    CheckUpdateRequest update{"2.0.4", Platform::PLATFORM_LINUX};
    pb::CheckUpdateRequest update_ref;
    update_ref.set_current_version("2.0.4");
    update_ref.set_platform(pb::PLATFORM_LINUX);
    EXPECT_EQ(text_of(encode_get_manifest_request(update)), update_ref.SerializeAsString());
  }
  {
    pb::ListProfilesRequest ref;
    ref.set_platform(pb::PLATFORM_LINUX);
    // Single-field requests built as temporaries; the platform and the refresh token are the only
    // field set in each.
    check_both_ways(ListProfilesRequest{Platform::PLATFORM_LINUX}, ref);
    pb::RefreshRequest refresh;
    refresh.set_refresh_token("tok");
    check_both_ways(RefreshRequest{"tok"}, refresh);
  }
}

// Response structs against libprotobuf, including submessages that are present but empty and
// fields left at their defaults.
TEST(ProtoInterop, Responses) {
  {
    LoginResponse ours;
    // Positional order is access, access expiry, refresh, refresh expiry, matching the reference
    // setters. The -2 checks a negative int64 inside a submessage.
    ours.tokens = Tokens{"acc", 1, "ref", -2};
    ours.machine = MachineVerdict{"m-1", true, "ticket", 99};
    pb::LoginResponse ref;
    ref.mutable_tokens()->set_access("acc");
    ref.mutable_tokens()->set_access_expires_unix_nanos(1);
    ref.mutable_tokens()->set_refresh("ref");
    ref.mutable_tokens()->set_refresh_expires_unix_nanos(-2);
    ref.mutable_machine()->set_machine_id("m-1");
    ref.mutable_machine()->set_first_seen(true);
    ref.mutable_machine()->set_machine_ticket("ticket");
    ref.mutable_machine()->set_ticket_expires_unix_nanos(99);
    check_both_ways(ours, ref);
    // Present but empty messages stay present.
    LoginResponse empty_tokens;
    // An engaged but default Tokens encodes as the field tag with length zero. Decoding must give
    // back an engaged optional, and MessageDifferencer sees the field as set on the reference
    // side.
    empty_tokens.tokens.emplace();
    pb::LoginResponse empty_ref;
    empty_ref.mutable_tokens();
    check_both_ways(empty_tokens, empty_ref);
    // An empty refresh and zero expiries are defaults, so the reference sets only access, and both
    // sides must agree that nothing else was written.
    RefreshResponse refresh{Tokens{"a", 0, "", 0}};
    pb::RefreshResponse refresh_ref;
    refresh_ref.mutable_tokens()->set_access("a");
    check_both_ways(refresh, refresh_ref);
    // Only the ticket is non-default. The empty id, false and zero stay unwritten, yet the verdict
    // message itself is present.
    ReportMachineResponse verdict{MachineVerdict{"", false, "t", 0}};
    pb::ReportMachineResponse verdict_ref;
    verdict_ref.mutable_verdict()->set_machine_ticket("t");
    check_both_ways(verdict, verdict_ref);
  }
  {
    // The nonce starts with a zero byte and ends with 0xff, covering bytes that text handling
    // could cut short or sign-extend.
    GetChallengeResponse ours{Bytes{0, 1, 2, 0xff}, 123456789, 3};
    pb::GetChallengeResponse ref;
    // The length argument is needed because the literal begins with NUL. The const char*
    // constructor would stop there and give an empty nonce.
    ref.set_nonce(std::string("\x00\x01\x02\xff", 4));
    ref.set_expires_unix_nanos(123456789);
    ref.set_report_schema_version(3);
    check_both_ways(ours, ref);
  }
  {
    ListProfilesResponse ours;
    ProfileSummary a;
    a.name = "duskrpg";
    a.version = "1.4";
    // Five billion exceeds 32 bits, checking the 64-bit unsigned size.
    a.total_size = 5'000'000'000ull;
    a.server_address = "play.example.net:25565";
    a.loader = "fabric";
    a.has_features = true;
    // The third platform is cast from a raw integer on both sides, so a value given only as a
    // number must round-trip too. Repeated enums are packed in proto3, and libprotobuf parses
    // packed and unpacked forms alike.
    a.platforms = {Platform::PLATFORM_WINDOWS_X64, Platform::PLATFORM_LINUX,
                   static_cast<Platform>(9)};
    a.locked = true;
    a.lock_reason = "закрыто";
    a.minecraft_version = "1.20.1";
    ProfileSummary b;
    b.name = "vanilla";
    // The second profile has only a name, so the reference adds it with set_name alone.
    ours.profiles = {a, b};
    pb::ListProfilesResponse ref;
    auto* p = ref.add_profiles();
    p->set_name("duskrpg");
    p->set_version("1.4");
    p->set_total_size(5'000'000'000ull);
    p->set_server_address("play.example.net:25565");
    p->set_loader("fabric");
    p->set_has_features(true);
    p->add_platforms(pb::PLATFORM_WINDOWS_X64);
    p->add_platforms(pb::PLATFORM_LINUX);
    p->add_platforms(static_cast<pb::Platform>(9));
    p->set_locked(true);
    p->set_lock_reason("закрыто");
    p->set_minecraft_version("1.20.1");
    ref.add_profiles()->set_name("vanilla");
    check_both_ways(ours, ref);
  }
  {
    GetNewsResponse ours;
    // Positional order is id, title, body, published time, tag, link, banner URI, matching the
    // setters below.
    ours.items = {NewsItem{"1", "Заголовок", "Текст", 1700000000000000000, "tag", "https://x",
                           "data:image/png;base64,AA=="}};
    pb::GetNewsResponse ref;
    auto* n = ref.add_items();
    n->set_id("1");
    n->set_title("Заголовок");
    n->set_body("Текст");
    n->set_published_at_unix_nanos(1700000000000000000);
    n->set_tag("tag");
    n->set_link("https://x");
    n->set_banner_data_uri("data:image/png;base64,AA==");
    check_both_ways(ours, ref);
  }
  {
    // Both sides treat the manifest and release as opaque bytes; the text payload only has to
    // survive unchanged.
    GetManifestResponse ours{bytes_of("payload"), Bytes(64, 7)};
    pb::GetManifestResponse ref;
    ref.set_manifest("payload");
    ref.set_signature(std::string(64, 7));
    check_both_ways(ours, ref);
    CheckUpdateResponse update{bytes_of("release"), Bytes(64, 1)};
    pb::CheckUpdateResponse update_ref;
    update_ref.set_release("release");
    update_ref.set_signature(std::string(64, 1));
    check_both_ways(update, update_ref);
    pb::ReportCrashResponse crash;
    crash.set_accepted(true);
    crash.set_message("спасибо");
    check_both_ways(ReportCrashResponse{true, "спасибо"}, crash);
    pb::ReportLauncherLogResponse log;
    log.set_message("no");
    // accepted is false, the default, so the reference sets only the message.
    check_both_ways(ReportLauncherLogResponse{false, "no"}, log);
  }
}

// A release with one filled artifact and one all-default artifact.
TEST(ProtoInterop, LauncherRelease) {
  LauncherRelease ours;
  ours.schema_version = 1;
  ours.version = "2.1.0";
  ours.released_at_unix_nanos = 17;
  ours.minimum_version = "2.0.0";
  ours.notes = "Исправления";
  LauncherArtifact artifact;
  artifact.platform = Platform::PLATFORM_LINUX;
  artifact.kind = ArtifactKind::AppImage;
  // ObjectRef holds a hash (algorithm plus 32 digest bytes) and the object's size.
  artifact.object = ObjectRef{Hash{HashAlgo::Sha256, Bytes(32, 0xab)}, 123456};
  artifact.file_name = "Tessaron.AppImage";
  // The default artifact must still count as an element. Repeated messages are written even when
  // empty, so both sides keep two artifacts.
  ours.artifacts = {artifact, LauncherArtifact{}};
  pb::LauncherRelease ref;
  ref.set_schema_version(1);
  ref.set_version("2.1.0");
  ref.set_released_at_unix_nanos(17);
  ref.set_minimum_version("2.0.0");
  ref.set_notes("Исправления");
  auto* a = ref.add_artifacts();
  a->set_platform(pb::PLATFORM_LINUX);
  a->set_kind(pb::ARTIFACT_KIND_APPIMAGE);
  a->mutable_object()->mutable_hash()->set_algo(pb::HASH_ALGO_SHA256);
  a->mutable_object()->mutable_hash()->set_value(std::string(32, '\xab'));
  a->mutable_object()->set_size(123456);
  a->set_file_name("Tessaron.AppImage");
  ref.add_artifacts();
  check_both_ways(ours, ref);
}

// The full manifest, with a feature group nested inside an option, chunk lists, tuning, mirrors
// and launch arguments. It is checked both ways and then byte for byte.
TEST(ProtoInterop, Manifest) {
  Manifest ours;
  ours.schema_version = 2;
  ours.modpack = "duskrpg";
  ours.version = "1.4";
  ours.generated_at_unix_nanos = 1700000000000000000;
  ManifestFile file;
  file.path = "mods/a.jar";
  file.object = ObjectRef{Hash{HashAlgo::Blake3, Bytes(32, 1)}, 4096};
  file.executable = true;
  // The second chunk has a default hash and the first a zero offset. The reference leaves those
  // unset, so defaults must be omitted when encoding and restored when decoding.
  file.chunks = {ChunkRef{Hash{HashAlgo::Sha1, Bytes(20, 2)}, 0, 2048}, ChunkRef{{}, 2048, 2048}};
  // The raw policy 2 must equal FILE_POLICY_MANAGED, which the reference sets. kFilePolicyUser
  // likewise pairs with FILE_POLICY_USER.
  file.policy = 2;
  ManifestFile user_file;
  user_file.path = "options.txt";
  user_file.policy = kFilePolicyUser;
  ours.files = {file, user_file};
  ours.total_size = 8192;
  // Positional order is chunk size (1 << 20 = 1048576 bytes), stall floor, stall window, parallel
  // limit, per-host limit and backoff base, as the setters below show.
  ours.fetch_tuning = FetchTuning{1 << 20, 1000, 10, 8, 4, 500};
  ours.mirrors = MirrorList{{"https://m1", "https://m2"}};
  ours.user_writable = {"config/"};
  ours.enforced = {"mods/"};
  ours.server_address = "play.example.net";
  ours.loader = "fabric";
  // An option holding its own group of options makes the feature model recursive. The inner group
  // and option set only their ids.
  FeatureOption inner_option;
  inner_option.id = "soft";
  FeatureGroup inner_group;
  inner_group.id = "shaders";
  inner_group.options = {inner_option};
  FeatureOption option;
  option.id = "hd";
  option.title = "HD";
  option.description = "textures";
  option.default_enabled = true;
  option.files = {"resourcepacks/hd.zip"};
  option.groups = {inner_group};
  // Positional order is icon, badge, added size, requires, incompatible with.
  option.meta = OptionMeta{"icon.png", "new", 1000, {"graphics#base"}, {"graphics#low"}};
  option.jvm_args = {"-Dhd=1"};
  option.game_args = {"--hd"};
  option.classpath = {"libs/hd.jar"};
  FeatureGroup group;
  group.id = "graphics";
  group.title = "Графика";
  group.description = "d";
  // kSelectionSingle pairs with SELECTION_MODE_SINGLE on the reference side.
  group.selection = kSelectionSingle;
  group.required = true;
  group.options = {option};
  ours.features = FeatureModel{{group}};
  ours.platform = Platform::PLATFORM_LINUX;
  ours.minecraft_version = "1.20.1";
  ours.java_major = 17;
  ours.jvm_args = {"-Xss2m"};
  ours.game_args = {"--demo"};
  ours.classpath = {"libs/a.jar", "libs/b.jar"};
  ours.classpath_exclude = {"libs/old.jar"};
  ours.main_class = "net.example.Main";

  pb::Manifest ref;
  ref.set_schema_version(2);
  ref.set_modpack("duskrpg");
  ref.set_version("1.4");
  ref.set_generated_at_unix_nanos(1700000000000000000);
  auto* f = ref.add_files();
  f->set_path("mods/a.jar");
  f->mutable_object()->mutable_hash()->set_algo(pb::HASH_ALGO_BLAKE3);
  f->mutable_object()->mutable_hash()->set_value(std::string(32, 1));
  f->mutable_object()->set_size(4096);
  f->set_executable(true);
  auto* c = f->add_chunks();
  c->mutable_hash()->set_algo(pb::HASH_ALGO_SHA1);
  c->mutable_hash()->set_value(std::string(20, 2));
  c->set_size(2048);
  c = f->add_chunks();
  c->set_offset(2048);
  c->set_size(2048);
  f->set_policy(pb::FILE_POLICY_MANAGED);
  f = ref.add_files();
  f->set_path("options.txt");
  f->set_policy(pb::FILE_POLICY_USER);
  ref.set_total_size(8192);
  auto* t = ref.mutable_fetch_tuning();
  t->set_chunk_size_bytes(1 << 20);
  t->set_stall_floor_bps(1000);
  t->set_stall_window_seconds(10);
  t->set_max_parallel(8);
  t->set_max_parallel_per_host(4);
  t->set_backoff_base_ms(500);
  ref.mutable_mirrors()->add_base_urls("https://m1");
  ref.mutable_mirrors()->add_base_urls("https://m2");
  ref.add_user_writable("config/");
  ref.add_enforced("mods/");
  ref.set_server_address("play.example.net");
  ref.set_loader("fabric");
  auto* g = ref.mutable_features()->add_groups();
  g->set_id("graphics");
  g->set_title("Графика");
  g->set_description("d");
  g->set_selection(pb::SELECTION_MODE_SINGLE);
  g->set_required(true);
  auto* o = g->add_options();
  o->set_id("hd");
  o->set_title("HD");
  o->set_description("textures");
  o->set_default_enabled(true);
  o->add_files("resourcepacks/hd.zip");
  auto* ig = o->add_groups();
  ig->set_id("shaders");
  ig->add_options()->set_id("soft");
  auto* m = o->mutable_meta();
  m->set_icon("icon.png");
  m->set_badge("new");
  m->set_added_size(1000);
  // protoc appends an underscore to a field named requires, which is a C++20 keyword, so the
  // accessor is add_requires_.
  m->add_requires_("graphics#base");
  m->add_incompatible_with("graphics#low");
  o->add_jvm_args("-Dhd=1");
  o->add_game_args("--hd");
  o->add_classpath("libs/hd.jar");
  ref.set_platform(pb::PLATFORM_LINUX);
  ref.set_minecraft_version("1.20.1");
  ref.set_java_major(17);
  ref.add_jvm_args("-Xss2m");
  ref.add_game_args("--demo");
  ref.add_classpath("libs/a.jar");
  ref.add_classpath("libs/b.jar");
  ref.add_classpath_exclude("libs/old.jar");
  ref.set_main_class("net.example.Main");
  check_both_ways(ours, ref);
  // Manifest has no map fields, so our encoder must also match libprotobuf's field order and
  // packing byte for byte.
  EXPECT_EQ(text_of(encode_message(ours)), ref.SerializeAsString());
}

}  // namespace
}  // namespace tessaron::core::proto
