// Our proto3 codec on byte vectors: the exact request encodings, and the decoder's rules and
// error texts on hand-made inputs.
#include <gtest/gtest.h>

#include <string>

#include "service/proto_bytes.hpp"
#include "tessaron/core/service/proto/service_messages.hpp"

namespace tessaron::core::proto {
namespace {

using testing::Wire;

// Every decoder error starts with this text, so the cases below list only the part after it.
std::string prefix(std::string_view rest) {
  return "failed to decode Protobuf message: " + std::string(rest);
}

TEST(ProtoEncode, RequestVectors) {
  // 0x08 is field 1 as a varint, holding 1. The default request writes no bytes at all, because
  // proto3 leaves default values out.
  EXPECT_EQ(encode_list_profiles_request({Platform::PLATFORM_WINDOWS_X64}), (Bytes{0x08, 0x01}));
  EXPECT_EQ(encode_list_profiles_request({}), Bytes{});
  EXPECT_EQ(encode_get_manifest_request(GetManifestRequest{"abc", Platform::PLATFORM_WINDOWS_X64}),
            (Bytes{0x0a, 0x03, 'a', 'b', 'c', 0x10, 0x01}));
  // The empty string is left out, so only field 2 (0x10) remains.
  EXPECT_EQ(encode_get_manifest_request(GetManifestRequest{"", Platform::PLATFORM_WINDOWS_X64}),
            (Bytes{0x10, 0x01}));
  // A CheckUpdateRequest goes through the same encoder and comes out with the same field layout.
  EXPECT_EQ(encode_get_manifest_request(CheckUpdateRequest{"2.0.4", Platform::PLATFORM_LINUX}),
            (Bytes{0x0a, 0x05, '2', '.', '0', '.', '4', 0x10, 0x04}));
  EXPECT_EQ(encode_refresh_request({"r"}), (Bytes{0x0a, 0x01, 'r'}));
}

TEST(ProtoEncode, LoginRequestLeavesOutAbsentReportAndEmptyCode) {
  LoginRequest request;
  request.username = "u";
  request.password = "p";
  // Without a report or a code, only username (0x0a) and password (0x12) are written.
  EXPECT_EQ(encode_login_request(request), (Bytes{0x0a, 0x01, 'u', 0x12, 0x01, 'p'}));
  // A present report is written even when all its fields are defaults.
  request.machine_report = MachineReport{};
  request.second_factor_code = "123456";
  // 0x1a 0x00 is field 3 holding an empty message. 0x22 0x06 is field 4 holding six bytes.
  EXPECT_EQ(encode_login_request(request), (Bytes{0x0a, 0x01, 'u', 0x12, 0x01, 'p', 0x1a, 0x00,
                                                  0x22, 0x06, '1', '2', '3', '4', '5', '6'}));
}

TEST(ProtoEncode, NegativeExitCodeIsATenByteVarint) {
  ReportCrashRequest request;
  request.report.emplace().exit_code = -1;
  // −1 is sign-extended to 64 bits, which gives nine 0xff bytes and then 0x01. That makes 11 bytes
  // with the 0x20 key, the length 0x0b of the outer field 1.
  EXPECT_EQ(encode_report_crash_request(request),
            (Bytes{0x0a, 0x0b, 0x20, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x01}));
}

TEST(ProtoEncode, MapEntriesLeaveOutEmptyKeyOrValue) {
  CrashReport report;
  report.attributes = {{"k", ""}};
  // Each map entry is a message on field 6 (0x32), with the key at 1 and the value at 2. Leaving
  // out the empty value makes the entry 3 bytes long.
  EXPECT_EQ(encode_message(report), (Bytes{0x32, 0x03, 0x0a, 0x01, 'k'}));
  report.attributes = {{"", "v"}};
  EXPECT_EQ(encode_message(report), (Bytes{0x32, 0x03, 0x12, 0x01, 'v'}));
  LauncherLogReport log;
  log.log = "x";
  log.attributes = {{"os", "linux"}};
  log.created_at_unix_nanos = 5;
  // The outer length 0x12 is 18: 3 bytes for the log, 13 for the attribute entry and 2 for
  // created_at on field 3.
  EXPECT_EQ(encode_report_launcher_log_request({log}),
            (Bytes{0x0a, 0x12, 0x0a, 0x01, 'x', 0x12, 0x0b, 0x0a, 0x02, 'o',
                   's',  0x12, 0x05, 'l',  'i', 'n',  'u',  'x',  0x18, 0x05}));
}

TEST(ProtoEncode, MachineReportFlagsArePackedAndLeftOutWhenEmpty) {
  MachineReport report;
  report.schema_version = 1;
  report.platform = Platform::PLATFORM_LINUX;
  EXPECT_EQ(encode_machine_report_fields(report), (Bytes{0x08, 0x01, 0x20, 0x04}));
  report.flags = {3, 6};
  report.signals.push_back(Signal{2, {0xaa}, 0});
  // Fields come out in number order. The signal on field 2 drops its zero third member. The flags
  // go out packed on field 3 as 0x1a 0x02 0x03 0x06, and the platform goes on field 4.
  EXPECT_EQ(encode_machine_report_fields(report),
            (Bytes{0x08, 0x01, 0x12, 0x05, 0x08, 0x02, 0x12, 0x01, 0xaa, 0x1a, 0x02, 0x03, 0x06,
                   0x20, 0x04}));
  // The request wraps the report in field 1, so it starts with 0x0a.
  EXPECT_EQ(encode_report_machine_request({report}).front(), 0x0a);
}

TEST(ProtoDecode, EmptyBodyGivesDefaults) {
  // Empty bodies leave optional messages unset, lists empty and bytes fields empty.
  auto login = decode_login_response({});
  ASSERT_TRUE(login);
  EXPECT_FALSE(login->tokens);
  EXPECT_FALSE(login->machine);
  auto profiles = decode_list_profiles_response({});
  ASSERT_TRUE(profiles);
  EXPECT_TRUE(profiles->profiles.empty());
  auto manifest = decode_get_manifest_response({});
  ASSERT_TRUE(manifest);
  EXPECT_TRUE(manifest->manifest.empty());
  EXPECT_TRUE(manifest->signature.empty());
}

TEST(ProtoDecode, PlatformsPackedUnpackedOrMixed) {
  // Platforms are field 7 of ProfileSummary. It is written once packed (0x3a, length 2), once as
  // two plain varints (0x38) and once mixed. Every form must give the same list.
  for (const Bytes& platforms : {Bytes{0x3a, 0x02, 0x01, 0x04}, Bytes{0x38, 0x01, 0x38, 0x04},
                                 Bytes{0x38, 0x01, 0x3a, 0x01, 0x04}}) {
    auto decoded = decode_list_profiles_response(Wire().message(1, Wire().raw(platforms)));
    ASSERT_TRUE(decoded) << decoded.error();
    ASSERT_EQ(decoded->profiles.size(), 1u);
    EXPECT_EQ(decoded->profiles[0].platforms,
              (std::vector{Platform::PLATFORM_WINDOWS_X64, Platform::PLATFORM_LINUX}));
  }
  // Values outside the table are kept as numbers.
  auto decoded = decode_list_profiles_response(Wire().message(1, Wire().raw({0x38, 0x09})));
  ASSERT_TRUE(decoded);
  // The number 9 is not one of the known platforms but still comes back as the number 9.
  EXPECT_EQ(static_cast<int>(decoded->profiles[0].platforms.at(0)), 9);
}

// Both occurrences of field 1 fill one tokens message. Access takes the later "b", the expiry
// comes from the first, and refresh comes from the second.
TEST(ProtoDecode, RepeatedMessageFieldMergesIntoTheSameMessage) {
  Wire body;
  body.message(1, Wire().text(1, "a").uint(2, 5));
  body.message(1, Wire().text(1, "b").text(3, "r"));
  auto decoded = decode_login_response(body);
  ASSERT_TRUE(decoded) << decoded.error();
  ASSERT_TRUE(decoded->tokens);
  EXPECT_EQ(decoded->tokens->access, "b");
  EXPECT_EQ(decoded->tokens->access_expires_unix_nanos, 5);
  EXPECT_EQ(decoded->tokens->refresh, "r");
}

TEST(ProtoDecode, ScalarsLastWinsAndBoolIsAnyNonZero) {
  // A varint of 2 counts as true. Of the two message fields, the later "ok" wins.
  auto decoded = decode_report_crash_response(Wire().uint(1, 2).text(2, "x").text(2, "ok"));
  ASSERT_TRUE(decoded);
  EXPECT_TRUE(decoded->accepted);
  EXPECT_EQ(decoded->message, "ok");
  // 32-bit fields keep the low 32 bits of a wider varint.
  auto challenge = decode_get_challenge_response(Wire().uint(3, 0x1'0000'0007ull));
  ASSERT_TRUE(challenge);
  EXPECT_EQ(challenge->report_schema_version, 7u);
  // A negative int64 takes all ten bytes.
  auto news = decode_get_news_response(
      Wire().message(1, Wire().uint(4, static_cast<std::uint64_t>(std::int64_t{-2}))));
  ASSERT_TRUE(news);
  EXPECT_EQ(news->items.at(0).published_at_unix_nanos, -2);
}

// Field 99 of every wire type, including a group with nested fields, in every response.
TEST(ProtoDecode, UnknownFieldsOfEveryWireTypeAreSkipped) {
  // Field 99 is written once per wire type: 0, 1, a 2-byte length-delimited field, a group (3)
  // holding a varint and an empty group 7, and 5.
  Wire unknown;
  unknown.key(99, 0).varint(300);
  unknown.key(99, 1).raw({1, 2, 3, 4, 5, 6, 7, 8});
  unknown.key(99, 2).varint(2).raw({0xff, 0xfe});
  // The final key with wire type 4 closes group 99. The inner 7,3 and 7,4 pair opens and closes a
  // nested group.
  unknown.key(99, 3).key(1, 0).varint(1).key(7, 3).key(7, 4).key(99, 4);
  unknown.key(99, 5).raw({1, 2, 3, 4});
  const Bytes& b = unknown;
  EXPECT_TRUE(decode_login_response(b));
  EXPECT_TRUE(decode_get_challenge_response(b));
  EXPECT_TRUE(decode_report_machine_response(b));
  EXPECT_TRUE(decode_refresh_response(b));
  EXPECT_TRUE(decode_list_profiles_response(b));
  EXPECT_TRUE(decode_get_manifest_response(b));
  EXPECT_TRUE(decode_check_update_response(b));
  EXPECT_TRUE(decode_get_news_response(b));
  EXPECT_TRUE(decode_report_crash_response(b));
  EXPECT_TRUE(decode_report_launcher_log_response(b));
  EXPECT_TRUE(decode_launcher_release(b));
  // Also inside nested messages.
  auto news = decode_get_news_response(Wire().message(1, Wire().raw(b).text(2, "t")));
  ASSERT_TRUE(news);
  EXPECT_EQ(news->items.at(0).title, "t");

  // Wire types above 5 are rejected while the key is read, before any field name is known, so the
  // error names no field.
  auto bad = decode_report_crash_response(Wire().key(99, 7));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), prefix("invalid wire type value: 7"));
}

// Found by fuzzing: a key written as an overlong six-byte varint is still a valid key when its
// value fits 32 bits (libprotobuf refuses it; the contract does not).
TEST(ProtoDecode, OverlongKeyVarintWithin32BitsIsAccepted) {
  // The first six bytes form one overlong key varint whose value still fits in 32 bits. The whole
  // body must decode to a default response.
  const Bytes body{0x8a, 0x8a, 0x8a, 0x8a, 0x8a, 0x00, 0x00, 0xd0, 0x00, 0x03};
  auto decoded = decode_check_update_response(body);
  ASSERT_TRUE(decoded) << decoded.error();
  EXPECT_EQ(*decoded, CheckUpdateResponse{});
}

TEST(ProtoDecode, ErrorTextChainsMessageAndFieldNames) {
  auto decoded = decode_get_news_response(
      Wire().message(1, Wire().text(1, "id").key(2, 2).varint(2).raw({0xc3, 0x28})));
  ASSERT_FALSE(decoded);
  EXPECT_EQ(decoded.error(),
            "failed to decode Protobuf message: NewsItem.title: GetNewsResponse.items: invalid "
            "string value: data is not UTF-8 encoded");
}

// One failing input. name tags the assertion, and error is the expected text without the common
// prefix.
struct BadInput {
  const char* name;
  Bytes body;
  std::string error;
};

TEST(ProtoDecode, FaultDescriptions) {
  // Faults on known fields carry the field name. Faults while reading a key or skipping an unknown
  // field carry none. A varint longer than ten bytes fails, and so does a tenth byte that sets
  // bits beyond 64.
  const BadInput cases[] = {
      {"truncated varint", Wire().key(1, 0).raw({0x80}),
       "ReportCrashResponse.accepted: invalid varint"},
      {"eleven-byte varint",
       Wire().key(1, 0).raw({0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01}),
       "ReportCrashResponse.accepted: invalid varint"},
      {"tenth byte overflows",
       Wire().key(1, 0).raw({0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x02}),
       "ReportCrashResponse.accepted: invalid varint"},
      {"key above 32 bits", Wire().varint(0x1'0000'0000ull), "invalid key value: 4294967296"},
      {"wire type 6", Wire().key(1, 6), "invalid wire type value: 6"},
      {"field number 0", Wire().raw({0x00}), "invalid tag value: 0"},
      {"wrong wire type", Wire().key(2, 0).varint(1),
       "ReportCrashResponse.message: invalid wire type: Varint (expected LengthDelimited)"},
      {"string as fixed32", Wire().key(2, 5).raw({1, 2, 3, 4}),
       "ReportCrashResponse.message: invalid wire type: ThirtyTwoBit (expected LengthDelimited)"},
      {"bool as length-delimited", Wire().key(1, 2).varint(0),
       "ReportCrashResponse.accepted: invalid wire type: LengthDelimited (expected Varint)"},
      {"length past the input", Wire().key(2, 2).varint(5).raw({'a'}),
       "ReportCrashResponse.message: buffer underflow"},
      {"unknown length past the input", Wire().key(9, 2).varint(5), "buffer underflow"},
      {"unknown fixed64 cut short", Wire().key(9, 1).raw({1, 2}), "buffer underflow"},
      {"lone end group", Wire().key(9, 4), "unexpected end group tag"},
      {"mismatched end group", Wire().key(9, 3).key(8, 4), "unexpected end group tag"},
      {"unterminated group", Wire().key(9, 3), "invalid varint"},
  };
  for (const auto& c : cases) {
    // Every case goes through the same response type, whose field 1 is a bool and field 2 a
    // string.
    auto decoded = decode_report_crash_response(c.body);
    ASSERT_FALSE(decoded) << c.name;
    EXPECT_EQ(decoded.error(), prefix(c.error)) << c.name;
  }
}

TEST(ProtoDecode, NestedFieldsRunningPastTheirMessage) {
  // The token message claims 3 bytes, but its string runs 2 bytes further.
  auto decoded = decode_login_response(Wire().key(1, 2).varint(3).text(1, "abcd"));
  ASSERT_FALSE(decoded);
  EXPECT_EQ(decoded.error(), prefix("LoginResponse.tokens: delimited length exceeded"));
  // A packed list whose last varint runs past its length.
  decoded = decode_login_response(Wire());  // sanity: empty is fine
  EXPECT_TRUE(decoded);
  auto profiles = decode_list_profiles_response(
      Wire().message(1, Wire().key(7, 2).varint(1).raw({0x81, 0x01})));
  ASSERT_FALSE(profiles);
  EXPECT_EQ(profiles.error(),
            prefix("ProfileSummary.platforms: ListProfilesResponse.profiles: delimited length "
                   "exceeded"));
}

TEST(ProtoDecode, SkippedGroupsCountTowardsTheDepthLimit) {
  // Opens `levels` groups on field 9 and then closes them in reverse order.
  auto nested_groups = [](int levels) {
    Wire w;
    for (int i = 0; i < levels; ++i) w.key(9, 3);
    for (int i = 0; i < levels; ++i) w.key(9, 4);
    return w;
  };
  // Nesting of 100 passes and 101 fails, even though the decoder only skips these groups and never
  // stores them.
  EXPECT_TRUE(decode_get_news_response(nested_groups(100)));
  auto decoded = decode_get_news_response(nested_groups(101));
  ASSERT_FALSE(decoded);
  EXPECT_EQ(decoded.error(), prefix("recursion limit reached"));
}

TEST(ProtoDecode, InvalidUtf8Forms) {
  // Each sequence is malformed UTF-8 and must give the same error on the string field.
  const Bytes bad[] = {{0xc0, 0xaf},
                       {0xe0, 0x80, 0xaf},
                       {0xed, 0xa0, 0x80},
                       {0xf4, 0x90, 0x80, 0x80},
                       {0xf8},
                       {0xe2, 0x82},
                       {0x80}};
  for (const auto& s : bad) {
    Wire w;
    // The bytes are written through key, varint and raw so that invalid sequences can be sent.
    w.key(2, 2).varint(s.size()).raw(s);
    auto decoded = decode_report_crash_response(w);
    ASSERT_FALSE(decoded);
    EXPECT_EQ(
        decoded.error(),
        prefix("ReportCrashResponse.message: invalid string value: data is not UTF-8 encoded"));
  }
  // Characters of two, three and four bytes are accepted and kept byte for byte.
  auto ok = decode_report_crash_response(Wire().text(2, "Ж€𝄞 plain ascii text here"));
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->message, "Ж€𝄞 plain ascii text here");
}

TEST(ProtoDecode, EnumerationsKeepUnknownNumbers) {
  // Artifacts are field 4. Platform 42, kind 7 and the hash algorithm 7, reached through the
  // object and hash messages, are all numbers outside the known values, and they are kept as sent.
  auto release = decode_launcher_release(Wire().message(
      4, Wire().uint(1, 42).uint(2, 7).message(3, Wire().message(1, Wire().uint(1, 7)))));
  ASSERT_TRUE(release) << release.error();
  const auto& artifact = release->artifacts.at(0);
  EXPECT_EQ(static_cast<int>(artifact.platform), 42);
  EXPECT_EQ(static_cast<int>(artifact.kind), 7);
  EXPECT_EQ(static_cast<int>(artifact.object->hash->algo), 7);
}

}  // namespace
}  // namespace tessaron::core::proto
