/*
 * Checks every launcher RPC against the loopback service, with libprotobuf's generated messages as
 * the reference. method_cases pairs each method with the launcher's own request, the generated
 * message the body must parse to, the reply the service serialises and a call that decodes that
 * reply and compares it. The tests script all replies, call each method and check the path, the
 * headers and the parsed body. Others cover empty bodies and replies, the bearer token shared by
 * transport copies, decode failures, the Connect error mapping and cancellation.
 */
#include "tessaron/core/service/rpc.hpp"

#include <gmock/gmock.h>
#include <google/protobuf/util/message_differencer.h>

#include <functional>
#include <memory>

#include "service/integration/transport_fixture.hpp"
#include "tessaron/api/v1/launcher.pb.h"
#include "tessaron/testing/proto_reply.hpp"

namespace tessaron::core {
namespace {

namespace pb = ::tessaron::api::v1;
namespace mpb = ::tessaron::machine::v1;
using ::testing::StartsWith;

// Copies the text into proto::Bytes one byte per character.
proto::Bytes bytes(std::string_view text) {
  return {text.begin(), text.end()};
}

// "" when the call succeeded with `want`, else what went wrong.
template <class T>
std::string mismatch(const CallOutcome<T>& got, const T& want) {
  // A failed call reports its error code and text so a failing case names the cause.
  if (!got) return "call failed: " + got.error().code() + " " + got.error().text();
  return *got == want ? "" : "decoded response differs";
}

// One method: what the launcher sends (as libprotobuf reads it back), what the service answers
// (serialised by libprotobuf) and the call, which checks the decoded answer.
struct MethodCase {
  std::string method;
  std::shared_ptr<google::protobuf::Message> request;  // the empty message for empty bodies
  std::shared_ptr<google::protobuf::Message> response;
  // Calls the method on the given base URL and returns "" when the decoded reply equals the
  // expected one.
  std::function<std::string(const std::string& base)> call;
};

class RpcFixture : public TransportFixture {
 protected:
  template <class T>
  std::shared_ptr<google::protobuf::Message> share(T message) {
    return std::make_shared<T>(std::move(message));
  }

  std::vector<MethodCase> method_cases() {
    std::vector<MethodCase> cases;

    {
      proto::LoginRequest ours{.username = "steve",
                               .password = "pa55",
                               .machine_report = proto::MachineReport{},
                               .second_factor_code = "123456"};
      ours.machine_report->schema_version = 2;
      // The launcher's kind 1 must encode the same as SIGNAL_KIND_MACHINE_KEY below, and flags 1
      // and 4 the same as the two flags added there.
      ours.machine_report->signals = {{.kind = 1, .digest = bytes("dd"), .weight = 40}};
      ours.machine_report->flags = {1, 4};
      ours.machine_report->platform = Platform::PLATFORM_LINUX;
      ours.machine_report->nonce = bytes("nonce");
      pb::LoginRequest ref;
      ref.set_username("steve");
      ref.set_password("pa55");
      ref.set_second_factor_code("123456");
      mpb::MachineReport& report = *ref.mutable_machine_report();
      report.set_schema_version(2);
      mpb::Signal& signal = *report.add_signals();
      signal.set_kind(mpb::SIGNAL_KIND_MACHINE_KEY);
      signal.set_digest("dd");
      signal.set_weight(40);
      report.add_flags(mpb::MACHINE_FLAG_VIRTUAL_MACHINE);
      report.add_flags(mpb::MACHINE_FLAG_NO_HARDWARE_ID);
      report.set_platform(pb::PLATFORM_LINUX);
      report.set_nonce("nonce");

      pb::LoginResponse reply;
      reply.mutable_tokens()->set_access("acc");
      // A negative expiry checks that the signed 64-bit value decodes unchanged.
      reply.mutable_tokens()->set_refresh_expires_unix_nanos(-5);
      reply.mutable_machine()->set_machine_ticket("ticket");
      reply.mutable_machine()->set_first_seen(true);
      // Submessages are optionals: present here because the reply sets them.
      proto::LoginResponse want{.tokens = proto::Tokens{}, .machine = proto::MachineVerdict{}};
      want.tokens->access = "acc";
      want.tokens->refresh_expires_unix_nanos = -5;
      want.machine->first_seen = true;
      want.machine->machine_ticket = "ticket";
      cases.push_back({"Login", share(ref), share(reply), [this, ours, want](const auto& base) {
                         return mismatch(run(rpc_login(transport(), base, ours)), want);
                       }});
    }
    {
      pb::GetChallengeResponse reply;
      // The explicit length keeps the NUL byte, so the nonce must come through as two bytes and
      // not stop at zero.
      reply.set_nonce(std::string("\x00\xff", 2));
      // 1.7 × 10¹⁸ needs the full 64 bits.
      reply.set_expires_unix_nanos(1'700'000'000'000'000'000);
      reply.set_report_schema_version(3);
      const proto::GetChallengeResponse want{.nonce = {0x00, 0xff},
                                             .expires_unix_nanos = 1'700'000'000'000'000'000,
                                             .report_schema_version = 3};
      // An empty request message: the parsed body must equal it.
      cases.push_back({"GetChallenge", share(pb::GetChallengeRequest{}), share(reply),
                       [this, want](const auto& base) {
                         return mismatch(run(rpc_get_challenge(transport(), base)), want);
                       }});
    }
    {
      const proto::ReportCrashRequest ours{.report = proto::CrashReport{
                                               .build = "main",
                                               .build_version = "1.2",
                                               .loader = "fabric",
                                               .exit_code = -1,
                                               .log = "Exception in thread",
                                               .attributes = {{"os", "linux"}},
                                               .created_at_unix_nanos = 42,
                                           }};
      pb::ReportCrashRequest ref;
      pb::CrashReport& report = *ref.mutable_report();
      report.set_build("main");
      report.set_build_version("1.2");
      report.set_loader("fabric");
      report.set_exit_code(-1);
      report.set_log("Exception in thread");
      (*report.mutable_attributes())["os"] = "linux";
      report.set_created_at_unix_nanos(42);
      pb::ReportCrashResponse reply;
      reply.set_accepted(true);
      reply.set_message("thanks");
      const proto::ReportCrashResponse want{.accepted = true, .message = "thanks"};
      cases.push_back(
          {"ReportCrash", share(ref), share(reply), [this, ours, want](const auto& base) {
             return mismatch(run(rpc_report_crash(transport(), base, ours)), want);
           }});
    }
    {
      const proto::ReportLauncherLogRequest ours{.report = proto::LauncherLogReport{
                                                     .log = "line\n",
                                                     .attributes = {{"launcher", "0.3.0"}},
                                                     .created_at_unix_nanos = 7,
                                                 }};
      pb::ReportLauncherLogRequest ref;
      ref.mutable_report()->set_log("line\n");
      (*ref.mutable_report()->mutable_attributes())["launcher"] = "0.3.0";
      ref.mutable_report()->set_created_at_unix_nanos(7);
      pb::ReportLauncherLogResponse reply;
      reply.set_message("queued");
      // The reply never sets accepted, so it decodes to its default, false.
      const proto::ReportLauncherLogResponse want{.accepted = false, .message = "queued"};
      cases.push_back(
          {"ReportLauncherLog", share(ref), share(reply), [this, ours, want](const auto& base) {
             return mismatch(run(rpc_report_launcher_log(transport(), base, ours)), want);
           }});
    }
    {
      proto::ReportMachineRequest ours{.machine_report = proto::MachineReport{}};
      ours.machine_report->os = "Debian 12";
      ours.machine_report->timestamp_unix_nanos = 99;
      pb::ReportMachineRequest ref;
      ref.mutable_machine_report()->set_os("Debian 12");
      ref.mutable_machine_report()->set_timestamp_unix_nanos(99);
      pb::ReportMachineResponse reply;
      reply.mutable_verdict()->set_machine_id("m-1");
      reply.mutable_verdict()->set_ticket_expires_unix_nanos(5);
      proto::ReportMachineResponse want{.verdict = proto::MachineVerdict{}};
      want.verdict->machine_id = "m-1";
      want.verdict->ticket_expires_unix_nanos = 5;
      cases.push_back(
          {"ReportMachine", share(ref), share(reply), [this, ours, want](const auto& base) {
             return mismatch(run(rpc_report_machine(transport(), base, ours)), want);
           }});
    }
    {
      const proto::RefreshRequest ours{.refresh_token = "r-1"};
      pb::RefreshRequest ref;
      ref.set_refresh_token("r-1");
      pb::RefreshResponse reply;
      reply.mutable_tokens()->set_access("a-2");
      reply.mutable_tokens()->set_refresh("r-2");
      const proto::RefreshResponse want{.tokens = proto::Tokens{.access = "a-2", .refresh = "r-2"}};
      cases.push_back({"Refresh", share(ref), share(reply), [this, ours, want](const auto& base) {
                         return mismatch(run(rpc_refresh(transport(), base, ours)), want);
                       }});
    }
    {
      pb::ListProfilesRequest ref;
      ref.set_platform(pb::PLATFORM_LINUX);
      pb::ListProfilesResponse reply;
      pb::ProfileSummary& summary = *reply.add_profiles();
      summary.set_name("main");
      // 1u << 31 is 2,147,483,648, one past the largest signed 32-bit value.
      summary.set_total_size(1u << 31);
      summary.add_platforms(pb::PLATFORM_LINUX);
      summary.add_platforms(pb::PLATFORM_WINDOWS_X64);
      summary.set_locked(true);
      summary.set_lock_reason("maintenance");
      // One default summary, then filled in field by field.
      proto::ListProfilesResponse want{.profiles = {{}}};
      want.profiles[0].name = "main";
      want.profiles[0].total_size = 1u << 31;
      want.profiles[0].platforms = {Platform::PLATFORM_LINUX, Platform::PLATFORM_WINDOWS_X64};
      want.profiles[0].locked = true;
      want.profiles[0].lock_reason = "maintenance";
      cases.push_back({"ListProfiles", share(ref), share(reply), [this, want](const auto& base) {
                         return mismatch(run(rpc_list_profiles(transport(), base)), want);
                       }});
    }
    {
      // current_platform() must match PLATFORM_LINUX on the reference side, which ties this case
      // to a Linux host.
      const proto::CheckUpdateRequest ours{.current_version = "0.3.0",
                                           .platform = current_platform()};
      pb::CheckUpdateRequest ref;
      ref.set_current_version("0.3.0");
      ref.set_platform(pb::PLATFORM_LINUX);
      pb::CheckUpdateResponse reply;
      reply.set_release("rel");
      reply.set_signature(std::string(64, 's'));
      const proto::CheckUpdateResponse want{.release = bytes("rel"),
                                            .signature = bytes(std::string(64, 's'))};
      cases.push_back(
          {"CheckUpdate", share(ref), share(reply), [this, ours, want](const auto& base) {
             return mismatch(run(rpc_check_update(transport(), base, ours)), want);
           }});
    }
    {
      pb::GetNewsResponse reply;
      reply.add_items()->set_title("Season 2");
      reply.add_items()->set_banner_data_uri("data:image/png;base64,AA==");
      // Two items, each with only one field set. The other fields must decode to their defaults.
      proto::GetNewsResponse want{.items = {{}, {}}};
      want.items[0].title = "Season 2";
      want.items[1].banner_data_uri = "data:image/png;base64,AA==";
      cases.push_back(
          {"GetNews", share(pb::GetNewsRequest{}), share(reply), [this, want](const auto& base) {
             return mismatch(run(rpc_get_news(transport(), base)), want);
           }});
    }
    {
      const proto::GetManifestRequest ours{.profile = "main", .platform = current_platform()};
      pb::GetManifestRequest ref;
      ref.set_profile("main");
      ref.set_platform(pb::PLATFORM_LINUX);
      pb::GetManifestResponse reply;
      // A two-byte manifest that ends in a NUL, checking that bytes pass through whole.
      reply.set_manifest(std::string("\x0a\x00", 2));
      reply.set_signature("sig");
      const proto::GetManifestResponse want{.manifest = {0x0a, 0x00}, .signature = bytes("sig")};
      cases.push_back(
          {"GetManifest", share(ref), share(reply), [this, ours, want](const auto& base) {
             return mismatch(run(rpc_get_manifest(transport(), base, ours)), want);
           }});
    }
    return cases;
  }

  // Scripts every method's reply on `endpoint`.
  void script_all(std::size_t endpoint, const std::vector<MethodCase>& cases) {
    // Serialises each case's reply with libprotobuf and scripts it for that method on this
    // endpoint.
    for (const auto& c : cases)
      service_.script_connect(endpoint, c.method, ts::reply_with(*c.response));
  }
};

TEST_F(RpcFixture, EveryMethodPostsItsRequestToItsPathAndDecodesItsResponse) {
  // A prefix without TLS. The base URL is called with a trailing "/", and the target below shows
  // the path still joins with a single slash.
  const std::size_t e = service_.add_endpoint({.tls = false, .prefix = "/api"});
  const auto cases = method_cases();
  // One case per method; a new method needs a case here and a changed count.
  ASSERT_EQ(cases.size(), 10u);
  script_all(e, cases);

  for (const auto& c : cases) {
    SCOPED_TRACE(c.method);
    // Clearing per method leaves exactly this method's request to inspect.
    service_.clear_requests();
    EXPECT_EQ(c.call(service_.base_url(e) + "/"), "");
    const auto requests = service_.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].target, "/api/tessaron.api.v1.LauncherService/" + c.method);
    EXPECT_EQ(requests[0].header("Content-Type"), "application/proto");
    EXPECT_EQ(requests[0].header("Connect-Protocol-Version"), "1");
    // New() gives an empty message of the request's type to parse the body into, and
    // MessageDifferencer compares it field by field.
    std::unique_ptr<google::protobuf::Message> sent(c.request->New());
    ASSERT_TRUE(sent->ParseFromString(requests[0].body));
    EXPECT_TRUE(google::protobuf::util::MessageDifferencer::Equals(*sent, *c.request))
        << "sent: " << sent->ShortDebugString() << "\nwant: " << c.request->ShortDebugString();
  }
}

// Requests whose message has no fields set go out as an empty body with Content-Length 0, still
// typed as protobuf.
TEST_F(RpcFixture, ChallengeAndNewsSendZeroBytesAsProtobuf) {
  const std::size_t e = service_.add_endpoint();
  service_.script_connect(e, "GetChallenge", ts::reply_with(pb::GetChallengeResponse{}));
  service_.script_connect(e, "GetNews", ts::reply_with(pb::GetNewsResponse{}));
  ASSERT_TRUE(run(rpc_get_challenge(transport(), service_.base_url(e))));
  ASSERT_TRUE(run(rpc_get_news(transport(), service_.base_url(e))));

  const auto requests = service_.requests();
  ASSERT_EQ(requests.size(), 2u);
  for (const auto& request : requests) {
    SCOPED_TRACE(request.path);
    EXPECT_EQ(request.body, "");
    EXPECT_EQ(request.header("Content-Length"), "0");
    EXPECT_EQ(request.header("Content-Type"), "application/proto");
  }
}

TEST_F(RpcFixture, EmptyListProfilesAnswerIsAnEmptyList) {
  const std::size_t e = service_.add_endpoint();
  const ts::Reply reply = ts::reply_with(pb::ListProfilesResponse{});
  // An empty reply message serialises to no bytes at all, and decoding that must give an empty
  // list.
  ASSERT_EQ(reply.body, "");
  service_.script_connect(e, "ListProfiles", reply);

  const auto outcome = run(rpc_list_profiles(transport(), service_.base_url(e)));
  ASSERT_TRUE(outcome) << outcome.error().text();
  EXPECT_TRUE(outcome->profiles.empty());
  // at(0) throws if no request was recorded.
  const auto sent = ts::parse_body<pb::ListProfilesRequest>(service_.requests().at(0));
  ASSERT_TRUE(sent);
  EXPECT_EQ(sent->platform(), pb::PLATFORM_LINUX);
}

// The access token is stored on the transport and shared by its copies. pool_copy is taken before
// any token is set, yet setting it on either copy changes the header on every method's calls.
TEST_F(RpcFixture, BearerTokenGoesWithEveryMethodExactlyWhileOneIsStored) {
  const std::size_t e = service_.add_endpoint();
  const auto cases = method_cases();
  script_all(e, cases);
  const std::string base = service_.base_url(e);
  HttpTransport pool_copy = transport();

  // Returns the Authorization header of each method's call, in table order.
  const auto headers_of_a_round = [&] {
    service_.clear_requests();
    for (const auto& c : cases) EXPECT_EQ(c.call(base), "") << c.method;
    std::vector<std::optional<std::string>> headers;
    for (const auto& request : service_.requests())
      headers.push_back(request.header("Authorization"));
    EXPECT_EQ(headers.size(), cases.size());
    return headers;
  };
  using Headers = std::vector<std::optional<std::string>>;

  EXPECT_EQ(headers_of_a_round(), Headers(cases.size(), std::nullopt));

  // A token stored earlier (by a sign-in) goes with Login and Refresh as well.
  transport().set_access_token("earlier");
  EXPECT_EQ(headers_of_a_round(), Headers(cases.size(), "Bearer earlier"));

  // A refresh stores its new token through another copy of the transport.
  const auto refreshed =
      run(rpc_refresh(pool_copy, base, proto::RefreshRequest{.refresh_token = "r"}));
  ASSERT_TRUE(refreshed && refreshed->tokens);
  pool_copy.set_access_token(refreshed->tokens->access);
  EXPECT_EQ(headers_of_a_round(), Headers(cases.size(), "Bearer a-2"));

  // Storing nullopt removes the header from every method again.
  transport().set_access_token(std::nullopt);
  EXPECT_EQ(headers_of_a_round(), Headers(cases.size(), std::nullopt));
}

// The GetManifest body is scripted so that it fails to decode, which becomes a transport error
// with the "decode: " prefix. The Login error carries a two-factor detail, which changes its code
// while keeping the service's message.
TEST_F(RpcFixture, UndecodableAnswerIsTransportAndServiceErrorsPassThrough) {
  const std::size_t e = service_.add_endpoint();
  const std::string base = service_.base_url(e);
  service_.script_connect(e, "GetManifest",
                          ts::Reply::message("\x0a\x05"
                                             "ab"));
  service_.script_connect(e, "Login",
                          ts::connect_error(401, "unauthenticated", "wrong password",
                                            {std::string(ts::kTwoFactorDetailType)}));

  const auto manifest = run(rpc_get_manifest(transport(), base, proto::GetManifestRequest{}));
  ASSERT_FALSE(manifest);
  EXPECT_EQ(manifest.error().kind(), CallError::Kind::Transport);
  EXPECT_THAT(manifest.error().text(), StartsWith("decode: failed to decode Protobuf message: "));

  const auto login = run(rpc_login(transport(), base, proto::LoginRequest{}));
  ASSERT_FALSE(login);
  // The two-factor detail turns "unauthenticated" into "second_factor_required".
  EXPECT_EQ(login.error(), CallError::app("second_factor_required", "wrong password"));
}

TEST_F(RpcFixture, CancelledTokenEndsTheCallAsCancelled) {
  const std::size_t e = service_.add_endpoint();
  service_.script_connect(e, "GetNews", ts::reply_with(pb::GetNewsResponse{}));
  CancellationToken token;
  // The token is cancelled before the call starts, so the outcome is Cancelled even though a reply
  // is scripted.
  token.cancel();
  const auto outcome = run(rpc_get_news(transport(), service_.base_url(e), token));
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().kind(), CallError::Kind::Cancelled);
}

}  // namespace
}  // namespace tessaron::core
