/*
 * Drives unary calls through the fixture's real HTTP client against the in-process test service,
 * then checks both the call outcome and the requests the service recorded. The tests cover URL
 * building, sharing of the bearer token and machine ticket between transport copies, and mapping
 * of HTTP statuses and JSON error bodies to error kinds. They also cover redirect limits and
 * refusals, silent or broken replies, response size limits, connection reuse, many calls at once,
 * TLS verification, cancellation and the fallback when system roots cannot be read. Each test adds
 * its own endpoints, scripts their replies and reads back what arrived.
 */
#include <gmock/gmock.h>

#include <fstream>

#include "service/integration/transport_fixture.hpp"
#include "tessaron/core/base/log.hpp"
#include "tessaron/testing/closed_port.hpp"
#include "tessaron/testing/eventually.hpp"

namespace tessaron::core {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// The path the client posts ListProfiles to; it is reused both to script redirects and to compare
// recorded targets.
const std::string kListProfiles = ts::connect_path("ListProfiles");

// A success here fails the expectation and yields a placeholder transport error, so the caller's
// checks on kind, code and text still run and fail readably instead of reading an absent error.
CallError error_of(const CallOutcome<std::string>& outcome) {
  EXPECT_FALSE(outcome.has_value()) << "unexpected success: " << outcome.value_or("");
  return outcome ? CallError::transport("<success>") : outcome.error();
}

// Both base urls point at endpoints scripted to answer "ok", so every case must succeed; only the
// recorded target differs.
TEST_F(TransportFixture, BuildsTheUrlFromBaseUrlsWithTrailingSlashesAndPrefixes) {
  const std::size_t plain = service_.add_endpoint();
  const std::size_t prefixed = service_.add_endpoint({.tls = false, .prefix = "/api/v1"});
  const std::string root = "http://127.0.0.1:" + std::to_string(service_.port(plain));
  const std::string under = service_.base_url(prefixed);
  service_.script_connect(plain, "ListProfiles", ts::Reply::message("ok"));
  service_.script_connect(prefixed, "ListProfiles", ts::Reply::message("ok"));

  // One or two trailing slashes on the base give the same target as none, and a base with a prefix
  // keeps that prefix in front of the service path.
  const struct {
    std::string base;
    std::string target;
  } cases[] = {
      {root, kListProfiles},
      {root + "/", kListProfiles},
      {root + "//", kListProfiles},
      {under, "/api/v1" + kListProfiles},
      {under + "/", "/api/v1" + kListProfiles},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.base);
    // Cleared per case, so the single recorded request belongs to this case alone.
    service_.clear_requests();
    ASSERT_EQ(call(c.base, "ListProfiles", std::string("\x08\x04", 2)), "ok");
    const auto requests = service_.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].target, c.target);
    // Every call is a POST carrying the protobuf content type and protocol version "1", and the
    // body bytes arrive unchanged.
    EXPECT_EQ(requests[0].header("Content-Type"), "application/proto");
    EXPECT_EQ(requests[0].header("Connect-Protocol-Version"), "1");
    EXPECT_EQ(requests[0].body, std::string("\x08\x04", 2));
  }
}

TEST_F(TransportFixture, EmptyRequestIsSentAsAnEmptyBodyWithTheProtobufContentType) {
  const std::size_t e = service_.add_endpoint();
  service_.script_connect(e, "GetChallenge", ts::Reply::message(""));
  ASSERT_EQ(call(service_.base_url(e), "GetChallenge"), "");
  const auto requests = service_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].body, "");
  // An empty request still declares its length explicitly as zero.
  EXPECT_EQ(requests[0].header("Content-Length"), "0");
  EXPECT_EQ(requests[0].header("Content-Type"), "application/proto");
}

TEST_F(TransportFixture, SendsTheBearerTokenOnlyWhileOneIsSetAndCopiesShareIt) {
  const std::size_t e = service_.add_endpoint();
  service_.script_connect(e, "Refresh", ts::Reply::message("ok"));
  const std::string base = service_.base_url(e);
  // The copy shares credential state with the original: a token set through either one is sent by
  // calls through the other, as requests 1 and 2 show, and clearing it through the copy drops the
  // header from the fourth call.
  HttpTransport copy = transport();

  ASSERT_TRUE(call(base, "Refresh"));
  copy.set_access_token("token-1");
  ASSERT_TRUE(call(base, "Refresh"));
  transport().set_access_token("token-2");
  ASSERT_TRUE(call_with(copy, base, "Refresh"));
  copy.set_access_token(std::nullopt);
  ASSERT_TRUE(call(base, "Refresh"));

  const auto requests = service_.requests();
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[0].header("Authorization"), std::nullopt);
  EXPECT_EQ(requests[1].header("Authorization"), "Bearer token-1");
  EXPECT_EQ(requests[2].header("Authorization"), "Bearer token-2");
  EXPECT_EQ(requests[3].header("Authorization"), std::nullopt);

  // The machine ticket is shared the same way. All four requests were recorded before it was set,
  // and none carried the ticket header.
  copy.set_machine_ticket("ticket");
  EXPECT_EQ(transport().machine_ticket(), "ticket");
  for (const auto& r : requests) EXPECT_EQ(r.header("Tessaron-Machine-Ticket"), std::nullopt);
}

// An App error needs a JSON body whose "code" is a string and a non-2xx status; any other failing
// status falls back to a Transport error with the text "http <status> <reason>", and a 2xx reply
// is a success whose body goes to the decoder.
TEST_F(TransportFixture, MapsEveryAnswerToItsOutcome) {
  const std::size_t e = service_.add_endpoint();
  const std::string base = service_.base_url(e);
  const std::string two_factor(ts::kTwoFactorDetailType);
  using K = CallError::Kind;
  // Rows with a success value expect that decoded body; the rest expect kind, code and text. A
  // body starting with "bad" fails the fixture's decoder, and that text gets the prefix "decode:
  // ". A detail without a type, bytes after the JSON object or a numeric code fall back to the
  // http text, while white space around the object is accepted whatever the content type. A detail
  // type naming the two-factor message exactly, with or without a type URL prefix, turns the code
  // into second_factor_required; a different letter case or a suffix leaves the code unchanged.
  const struct {
    const char* name;
    ts::Reply reply;
    std::optional<std::string> success;
    K kind;
    std::string code;
    std::string text;
  } cases[] = {
      {"message", ts::Reply::message("hello"), "hello", K::Transport, "", ""},
      {"empty message", ts::Reply::message(""), "", K::Transport, "", ""},
      {"undecodable 200",
       ts::Reply::message("bad bytes"),
       {},
       K::Transport,
       "",
       "decode: unexpected end of input"},
      {"2xx other than 200", ts::Reply::raw(204, ""), "", K::Transport, "", ""},
      {"html 404",
       ts::Reply::raw(404, "<html><body>Not here</body></html>", "text/html"),
       {},
       K::Transport,
       "",
       "http 404 Not Found"},
      {"empty 503", ts::Reply::raw(503, ""), {}, K::Transport, "", "http 503 Service Unavailable"},
      {"unknown status",
       ts::Reply::raw(599, "x"),
       {},
       K::Transport,
       "",
       "http 599 <unknown status code>"},
      {"code only", ts::connect_error(400, "invalid_argument"), {}, K::App, "invalid_argument", ""},
      {"code and message",
       ts::connect_error(401, "unauthenticated", "invalid credentials"),
       {},
       K::App,
       "unauthenticated",
       "invalid credentials"},
      {"array form",
       ts::connect_error(429, "resource_exhausted", "too many attempts", {}, ts::JsonForm::Array),
       {},
       K::App,
       "resource_exhausted",
       "too many attempts"},
      {"error body on a 200 is a message", ts::connect_error(200, "internal", "x"),
       R"({"code":"internal","message":"x"})", K::Transport, "", ""},
      {"detail without type",
       ts::Reply::raw(400, R"({"code":"x","message":"m","details":[{"value":"v"}]})",
                      "application/json"),
       {},
       K::Transport,
       "",
       "http 400 Bad Request"},
      {"trailing bytes",
       ts::Reply::raw(500, R"({"code":"internal"} x)", "application/json"),
       {},
       K::Transport,
       "",
       "http 500 Internal Server Error"},
      {"trailing white space",
       ts::Reply::raw(500, " {\"code\":\"internal\"}\r\n\t ", "text/plain"),
       {},
       K::App,
       "internal",
       ""},
      {"code not a string",
       ts::Reply::raw(500, R"({"code":5})", "application/json"),
       {},
       K::Transport,
       "",
       "http 500 Internal Server Error"},
      {"second factor with a type URL prefix",
       ts::connect_error(401, "unauthenticated", "code needed", {"other.Detail", two_factor}),
       {},
       K::App,
       "second_factor_required",
       "code needed"},
      {"second factor without prefix, array form",
       ts::connect_error(401, "unauthenticated", std::nullopt,
                         {"tessaron.api.v1.TwoFactorRequired"}, ts::JsonForm::Array),
       {},
       K::App,
       "second_factor_required",
       ""},
      {"second factor in the wrong case",
       ts::connect_error(401, "unauthenticated", "m",
                         {"type.googleapis.com/tessaron.api.v1.twofactorrequired"}),
       {},
       K::App,
       "unauthenticated",
       "m"},
      {"second factor with a suffix",
       ts::connect_error(401, "unauthenticated", "m", {two_factor + "Extra"}),
       {},
       K::App,
       "unauthenticated",
       "m"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Login is scripted anew for each case on the same endpoint before the call.
    service_.script_connect(e, "Login", c.reply);
    const auto outcome = call(base, "Login");
    // In success rows the kind, code and text columns are never read.
    if (c.success) {
      ASSERT_TRUE(outcome) << outcome.error().text();
      EXPECT_EQ(*outcome, *c.success);
      continue;
    }
    const CallError error = error_of(outcome);
    EXPECT_EQ(error.kind(), c.kind);
    EXPECT_EQ(error.code(), c.code);
    EXPECT_EQ(error.text(), c.text);
  }
}

// Every failure before a request reaches a service is Unreachable: no listener on the port, an
// empty or unparsable url, the ftp scheme, or plain http to a host other than the loopback address
// used in the tests here.
TEST_F(TransportFixture, RequestsThatFindNoServiceAreUnreachable) {
  // Nothing listens on this port, so the connection attempt fails.
  const ts::ClosedLoopbackPort closed;
  const std::uint16_t closed_port = closed.port();
  const struct {
    std::string base;
    std::string text_part;
  } cases[] = {
      {"http://127.0.0.1:" + std::to_string(closed_port), "Couldn't connect to server"},
      {"", "invalid URL"},
      {"not a url", "invalid URL"},
      {"ftp://127.0.0.1/", "refusing URL scheme \"ftp\""},
      {"http://example.invalid", "refusing plain http to example.invalid"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.base);
    const CallError error = error_of(call(c.base));
    EXPECT_EQ(error.kind(), CallError::Kind::Unreachable);
    EXPECT_THAT(error.text(), HasSubstr(c.text_part));
  }
}

TEST_F(TransportFixture, FollowsFiveRedirectsAndRefusesTheSixth) {
  const std::size_t e = service_.add_endpoint();
  const std::string base = service_.base_url(e);
  service_.script(e, "POST", "/final", {ts::Reply::message("arrived")});
  // Five redirect hops plus the final POST make six recorded requests, and the method stays POST
  // across every hop; a chain of six hops exceeds the limit and fails as Unreachable.
  service_.redirect_chain(e, "POST", kListProfiles, 5, base + "/final");
  service_.redirect_chain(e, "POST", ts::connect_path("GetNews"), 6, base + "/final");

  EXPECT_EQ(call(base, "ListProfiles"), "arrived");
  const auto requests = service_.requests();
  ASSERT_EQ(requests.size(), 6u);
  EXPECT_EQ(requests.back().path, "/final");
  EXPECT_EQ(requests.back().method, "POST");

  const CallError error = error_of(call(base, "GetNews"));
  EXPECT_EQ(error.kind(), CallError::Kind::Unreachable);
  EXPECT_THAT(error.text(), HasSubstr("redirect"));
}

TEST_F(TransportFixture, RedirectsKeepTheTokenAtHomeAndRefusePlainHttpElsewhere) {
  const std::size_t home = service_.add_endpoint();
  const std::size_t other = service_.add_endpoint();
  service_.script(other, "POST", "/elsewhere", {ts::Reply::message("there")});
  // The other endpoint has its own port, so the redirect leaves the home origin and the token must
  // not follow it there.
  service_.redirect_chain(home, "POST", kListProfiles, 1, service_.base_url(other) + "/elsewhere");
  // A redirect to plain http on a foreign host is refused with the same text as a direct call to
  // it, prefixed by "redirect refused: ".
  service_.redirect_chain(home, "POST", ts::connect_path("GetNews"), 1,
                          "http://example.invalid/tessaron");
  transport().set_access_token("secret-token");

  EXPECT_EQ(call(service_.base_url(home)), "there");
  ASSERT_EQ(service_.requests(home).size(), 1u);
  EXPECT_EQ(service_.requests(home)[0].header("Authorization"), "Bearer secret-token");
  ASSERT_EQ(service_.requests(other).size(), 1u);
  EXPECT_EQ(service_.requests(other)[0].header("Authorization"), std::nullopt);

  const CallError error = error_of(call(service_.base_url(home), "GetNews"));
  EXPECT_EQ(error.kind(), CallError::Kind::Unreachable);
  EXPECT_THAT(error.text(), StartsWith("redirect refused: refusing plain http to example.invalid"));
}

// Leaving https for plain http is refused even when the target is on the loopback address, and the
// refusal happens before any request is sent, so the local handler is never reached.
TEST_F(TransportFixture, RefusesARedirectFromHttpsToALocalPlainHttpPort) {
  const std::size_t remote = service_.add_endpoint({.tls = true, .prefix = ""});
  const std::size_t local = service_.add_endpoint();
  service_.script(local, "POST", "/admin", {ts::Reply::message("local service")});
  service_.redirect_chain(remote, "POST", kListProfiles, 1, service_.base_url(local) + "/admin");
  transport().set_access_token("secret-token");

  const CallError error = error_of(call(service_.base_url(remote)));
  EXPECT_EQ(error.kind(), CallError::Kind::Unreachable);
  EXPECT_THAT(
      error.text(),
      StartsWith("redirect refused: refusing a redirect from https to plain http 127.0.0.1"));
  EXPECT_TRUE(service_.requests(local).empty()) << "nothing reached the local port";
}

TEST_F(TransportFixture, SilenceBeforeTheHeadIsUnreachableAndAStalledBodyIsTransport) {
  HttpClientSettings settings;
  // A one-second total time-out keeps the cases that never answer short.
  settings.total_timeout = 1s;
  const HttpTransport quick = new_transport(make_client(settings));
  const std::size_t e = service_.add_endpoint();
  const std::string base = service_.base_url(e);
  using F = ts::Fault;
  using K = CallError::Kind;
  // Failures before the response head arrives are Unreachable; once the head has arrived, a stall,
  // close or reset during the body is Transport.
  const struct {
    const char* name;
    ts::Reply reply;
    K kind;
  } cases[] = {
      {"never answers", ts::Reply::message("x").with_fault(F::NoAnswer), K::Unreachable},
      {"closes without answering", ts::Reply::message("x").with_fault(F::CloseBeforeHead),
       K::Unreachable},
      {"stalls after the head", ts::Reply::message("some body").with_fault(F::StallAfterHead),
       K::Transport},
      {"closes mid-body", ts::Reply::message("some longer body").with_fault(F::CloseMidBody),
       K::Transport},
      {"resets mid-body", ts::Reply::message("some longer body").with_fault(F::ResetMidBody),
       K::Transport},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    service_.script_connect(e, "ListProfiles", c.reply);
    const CallError error = error_of(call_with(quick, base));
    EXPECT_EQ(error.kind(), c.kind);
    EXPECT_FALSE(error.text().empty());
  }
  // A short delay within the time-out is simply waited for.
  service_.script_connect(e, "ListProfiles", ts::Reply::message("late").with_delay(50ms));
  // 50 ms is far inside the one-second time-out, so the reply arrives.
  EXPECT_EQ(call_with(quick, base), "late");
}

TEST_F(TransportFixture, EndsAResponseLargerThanTheLimitAsTransport) {
  const std::size_t e = service_.add_endpoint();
  const std::string base = service_.base_url(e);
  // Declared beyond the 64 MiB limit: refused at the head, before any body arrives.
  ts::Reply declared = ts::Reply::message("").with_fault(ts::Fault::StallAfterHead);
  // 64 << 20 is 67108864, so the declared length is one byte over the limit. The stall after the
  // head means no body ever comes, so the error can only come from the declared length.
  declared.declared_length = (std::uint64_t{64} << 20) + 1;
  service_.script_connect(e, "GetManifest", declared);
  CallError error = error_of(call(base, "GetManifest"));
  EXPECT_EQ(error.kind(), CallError::Kind::Transport);
  EXPECT_EQ(error.text(), "response too large");

  // Without a declared length the limit is checked as the body streams in.
  HttpClientSettings small;
  // With a 1024-byte limit, the 4096-byte chunked body, which declares no length, is cut off while
  // it streams in.
  small.max_response_bytes = 1024;
  const HttpTransport limited = new_transport(make_client(small));
  ts::Reply chunked = ts::Reply::message(std::string(4096, 'x'));
  chunked.chunked = true;
  service_.script_connect(e, "GetNews", chunked);
  error = error_of(call_with(limited, base, "GetNews"));
  EXPECT_EQ(error.kind(), CallError::Kind::Transport);
  EXPECT_EQ(error.text(), "response too large");
  // A body of exactly 1024 bytes passes, so a response equal to the limit is allowed.
  chunked.body.resize(1024);
  service_.script_connect(e, "GetNews", chunked);
  EXPECT_EQ(call_with(limited, base, "GetNews")->size(), 1024u);
}

TEST_F(TransportFixture, ReusesOneConnectionForSequentialCalls) {
  const std::size_t e = service_.add_endpoint();
  service_.script_connect(e, "ListProfiles", ts::Reply::message("ok"));
  // Five sequential calls on one endpoint are answered over one kept-alive connection, as both the
  // service and the client count it.
  for (int i = 0; i < 5; ++i) ASSERT_EQ(call(service_.base_url(e)), "ok");
  EXPECT_EQ(service_.connections(e), 1u);
  EXPECT_EQ(transport().client()->connections_opened(), 1u);
}

TEST_F(TransportFixture, RunsManyCallsAtOnceOnOneClient) {
  const std::size_t e = service_.add_endpoint();
  service_.script_connect(e, "ListProfiles", ts::Reply::message("ok").with_delay(20ms));
  const std::string base = service_.base_url(e);
  // A single copy of the transport is shared by every spawned call.
  const HttpTransport t = transport();
  std::vector<std::future<CallOutcome<std::string>>> calls;
  // 64 calls are spawned on the three runtime threads at once, each delayed 20 ms by the service;
  // all must answer "ok" with an identity decoder, and all 64 must be recorded.
  for (int i = 0; i < 64; ++i) {
    calls.push_back(asio::co_spawn(
        ioc_,
        unary_call(t, base, "ListProfiles", std::to_string(i),
                   [](std::string_view b) { return std::expected<std::string, std::string>(b); }),
        asio::use_future));
  }
  for (auto& f : calls) EXPECT_EQ(f.get(), "ok");
  EXPECT_EQ(service_.requests(e).size(), 64u);
}

TEST_F(TransportFixture, VerifiesHttpsAgainstTheTrustedRootsOnly) {
  const std::size_t e = service_.add_endpoint({.tls = true, .prefix = "/svc"});
  service_.script_connect(e, "ListProfiles", ts::Reply::message("secure"));
  const std::string base = service_.base_url(e);
  ASSERT_THAT(base, StartsWith("https://127.0.0.1:"));
  // The fixture's client trusts the fixture's CA, so this call succeeds.
  EXPECT_EQ(call(base), "secure");

  const ts::TestCa stranger("Unknown CA");
  HttpClientSettings other;
  other.extra_roots_pem = stranger.ca_pem();
  // A client whose extra root is a different CA fails verification as Unreachable. Only the first
  // request was recorded, so the failed handshake never reached the service.
  const CallError error = error_of(call_with(new_transport(make_client(other)), base));
  EXPECT_EQ(error.kind(), CallError::Kind::Unreachable);
  EXPECT_EQ(service_.requests().size(), 1u);
}

TEST_F(TransportFixture, CancellingTheTokenEndsAWaitingCall) {
  const std::size_t e = service_.add_endpoint();
  // The service never answers, so the call waits until the token ends it.
  service_.script_connect(e, "ListProfiles",
                          ts::Reply::message("x").with_fault(ts::Fault::NoAnswer));
  CancellationToken parent;
  const CancellationToken token = parent.child();
  std::thread canceller([&] {
    // Waiting until the request is recorded makes the cancel land on a call already in flight
    // rather than one that has not started.
    EXPECT_TRUE(ts::eventually([&] { return !service_.requests().empty(); })) << "no request came";
    // Cancelling the parent reaches the child token handed to the call, which ends as Cancelled
    // and converts to the core cancelled error.
    parent.cancel();
  });
  const CallError error =
      error_of(call_with(transport(), service_.base_url(e), "ListProfiles", {}, token));
  canceller.join();
  EXPECT_EQ(error.kind(), CallError::Kind::Cancelled);
  EXPECT_EQ(core_error_from_call(error), CoreError::cancelled());
}

TEST_F(TransportFixture, FallsBackToTheBuiltInRootsWhenTheSystemStoreIsUnusable) {
  const auto dir =
      std::filesystem::temp_directory_path() / ("tes-roots-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  {
    std::ofstream(dir / "broken.pem") << "-----BEGIN CERTIFICATE-----\nnot base64 at all\n"
                                         "-----END CERTIFICATE-----\n";
  }
  // The capture gathers log records while both clients are built.
  log::CaptureScope capture;
  HttpClientSettings broken;
  broken.system_roots_file = dir / "broken.pem";
  // The file is unreadable, so this client stops trusting system roots and logs the single warning
  // captured.
  const auto fallback = make_client(broken);
  HttpClientSettings missing;
  missing.system_roots_file = dir / "missing.pem";
  // A missing roots file is not an error: this client keeps trusting system roots and logs
  // nothing, since only one record is captured for both clients.
  const auto without = make_client(missing);
  // The folder is removed before the checks, so they see what each client decided when it was
  // built.
  std::filesystem::remove_all(dir);

  EXPECT_FALSE(fallback->trusts_system_roots());
  EXPECT_TRUE(without->trusts_system_roots());
  const auto records = capture.records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, log::Level::Warn);
  EXPECT_EQ(records[0].target, "tessaron_core::transport");
  EXPECT_EQ(records[0].message,
            "сертификаты системы не прочитались, лаунчер доверяет только встроенному набору");
  ASSERT_EQ(records[0].fields.size(), 1u);
  EXPECT_EQ(records[0].fields[0].name, "error");
  // The warning's only field, "error", names the unreadable file.
  EXPECT_THAT(records[0].fields[0].value, HasSubstr("broken.pem"));

  // The fallback client still verifies against the built-in set and the test CA.
  const std::size_t e = service_.add_endpoint({.tls = true, .prefix = ""});
  service_.script_connect(e, "ListProfiles", ts::Reply::message("ok"));
  EXPECT_EQ(call_with(new_transport(fallback), service_.base_url(e)), "ok");
}

TEST_F(TransportFixture, AClientThatCannotBeBuiltIsAnErrorNotTheEndOfTheProcess) {
  HttpClientSettings settings;
  settings.extra_roots_pem =
      "-----BEGIN CERTIFICATE-----\nnot base64 at all\n"
      "-----END CERTIFICATE-----\n";
  // Called directly rather than through make_client, whose value() would not return an error.
  // Malformed extra roots yield a Transport error instead of ending the process.
  const auto client = build_http_client(ioc_.get_executor(), settings);
  ASSERT_FALSE(client.has_value());
  EXPECT_EQ(client.error().kind(), CoreError::Kind::Transport);
  EXPECT_THAT(client.error().text(), StartsWith("build http client: extra roots"));
}

}  // namespace
}  // namespace tessaron::core
