/*
 * Tests the parts of sign-in and token upkeep that need no network: the JSON bodies sent to the
 * auth server, the reader of its authenticate reply, the mapping of error replies to CoreError,
 * and the token keeper's timing. The sleep test drives sleep_by_wall_clock through an injected
 * clock and an injected slice function on one io_context, so no real time passes.
 */
#include "tessaron/core/account/auth_server.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "tessaron/core/account/token_keeper.hpp"

namespace tessaron::core {
namespace {

using namespace std::chrono_literals;

TEST(AuthServerMessages, RequestBodiesAreCompactInTheirKeyOrder) {
  // The expected strings fix both key order and escaping. Quotes inside the password come out as
  // \", non-ASCII text stays unescaped, and twoFactorCode appears only when the code is non-empty.
  EXPECT_EQ(encode_authenticate_request({"Ann", "pw \"1\"", "c0ffee", ""}),
            R"({"agent":{"name":"Minecraft","version":1},"username":"Ann","password":"pw \"1\"",)"
            R"("clientToken":"c0ffee","requestUser":false})");
  EXPECT_EQ(encode_authenticate_request({"Анна", "пароль", "c", "123456"}),
            R"({"agent":{"name":"Minecraft","version":1},"username":"Анна","password":"пароль",)"
            R"("clientToken":"c","requestUser":false,"twoFactorCode":"123456"})");
  EXPECT_EQ(encode_refresh_request({"acc", "cli"}),
            R"({"accessToken":"acc","clientToken":"cli","requestUser":false})");
  // Trailing slashes of the base are collapsed before yggdrasil/authserver and the route are
  // appended.
  EXPECT_EQ(auth_server_url("https://h/ep//", "refresh"),
            "https://h/ep/yggdrasil/authserver/refresh");
  EXPECT_EQ(auth_server_url("https://h/ep", "authenticate"),
            "https://h/ep/yggdrasil/authserver/authenticate");
}

TEST(AuthServerMessages, ResponseReaderNeedsThreeKeysAndRefusesRepeats) {
  const auto good = parse_authenticate_response(
      R"({"user":{"id":"x"},"accessToken":"a","clientToken":"c",)"
      R"("selectedProfile":{"name":"Ann","id":"u1","legacy":false},"availableProfiles":[]})");
  ASSERT_TRUE(good) << good.error();
  // Keys such as user, legacy and availableProfiles are ignored. The account takes its id and name
  // from selectedProfile, plus the two tokens.
  EXPECT_EQ(*good, (AuthenticateResponse{"a", "c", {"u1", "Ann"}}));
  EXPECT_EQ(account_from(*good), (Account{"u1", "Ann", "a", "c"}));

  // These are refused, in order: no selectedProfile; a profile without a name; a repeated key; a
  // non-string token; a body that is not JSON; trailing text after the object.
  const char* refused[] = {
      R"({"accessToken":"a","clientToken":"c"})",
      R"({"accessToken":"a","clientToken":"c","selectedProfile":{"id":"u1"}})",
      R"({"accessToken":"a","accessToken":"b","clientToken":"c","selectedProfile":{"id":"u","name":"n"}})",
      R"({"accessToken":1,"clientToken":"c","selectedProfile":{"id":"u","name":"n"}})",
      R"(<html>)",
      R"({"accessToken":"a","clientToken":"c","selectedProfile":{"id":"u","name":"n"}} x)",
  };
  for (const char* body : refused) EXPECT_FALSE(parse_authenticate_response(body)) << body;
}

TEST(AuthServerMessages, ErrorRule) {
  struct Case {
    std::string_view context;
    long status;
    std::string_view body;
    std::string code;
    std::string message;
  };
  // Together the cases give the rule. The second-factor code is used only for the exact error
  // name, and case matters. A string errorMessage is used as the message even when empty.
  // Otherwise the message is "context: http status reason", with <unknown status code> for
  // unlisted statuses. An invalid byte in the message becomes U+FFFD.
  const Case cases[] = {
      {"authenticate", 401,
       R"({"error":"SecondFactorRequiredException","errorMessage":"code please"})",
       "second_factor_required", "code please"},
      {"authenticate", 403, R"({"error":"secondfactorrequiredexception"})", "yggdrasil",
       "authenticate: http 403 Forbidden"},
      {"authenticate", 403, R"({"error":"ForbiddenOperationException","errorMessage":""})",
       "yggdrasil", ""},
      {"authenticate", 502, "<html>bad gateway</html>", "yggdrasil",
       "authenticate: http 502 Bad Gateway"},
      {"refresh", 502, "<html>bad gateway</html>", "yggdrasil", "refresh: http 502 Bad Gateway"},
      {"refresh", 403, R"({"error":null,"errorMessage":null})", "yggdrasil",
       "refresh: http 403 Forbidden"},
      {"refresh", 499, "", "yggdrasil", "refresh: http 499 <unknown status code>"},
      {"refresh", 403, "{\"errorMessage\":\"bad \xff byte\"}", "yggdrasil",
       "bad \xEF\xBF\xBD byte"},
  };
  for (const Case& c : cases) {
    const CoreError error = ygg_error_for(c.context, c.status, c.body);
    EXPECT_EQ(error, CoreError::app(c.code, c.message)) << c.body;
  }
}

TEST(TokenKeeperTiming, DelaySaturatesAndWakesSixtySecondsEarly) {
  // Times are nanoseconds since the epoch, and s is one second in those units.
  constexpr std::uint64_t now = 1'700'000'000'000'000'000;
  constexpr std::uint64_t s = 1'000'000'000;
  struct Case {
    std::uint64_t expiry;
    std::uint64_t now;
    std::chrono::nanoseconds delay;
  };
  // The delay is expiry minus now minus 60 seconds. It is floored at one second, also when expiry
  // is zero or behind now, with no unsigned wraparound, and capped at kKeeperMaxSleep. For
  // example, 600 s ahead gives 540 s.
  const Case cases[] = {
      {now + 600 * s, now, 540s},
      {now + 61 * s, now, 1s},
      {now + 61 * s + 1, now, 1s + 1ns},
      {now, now, 1s},
      {0, now, 1s},                                        // no service token
      {0, std::numeric_limits<std::uint64_t>::max(), 1s},  // expiry far in the past
      {std::numeric_limits<std::uint64_t>::max(), 0, kKeeperMaxSleep},
      {now + 48 * 3600 * s, now, kKeeperMaxSleep},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(keeper_delay(c.expiry, c.now), c.delay) << c.expiry << " " << c.now;
  }
}

TEST(TokenKeeperTiming, SleepsInSlicesAndWakesWhenTheWallClockHasPassedTheDelay) {
  struct Case {
    const char* name;
    std::chrono::nanoseconds delay;
    std::chrono::nanoseconds jump;  // how far the wall clock moves on during the first slice
    std::vector<std::chrono::nanoseconds> slices;
  };
  // Slices last at most 60 seconds, and the wall clock is read again after each one. In the
  // short-suspend case the first slice plus the 200 s jump leaves 300-260=40 s for the last slice.
  // A jump past the deadline ends the wait at once, and a zero delay runs no slice.
  const Case cases[] = {
      {"awake", 150s, 0s, {60s, 60s, 30s}},
      {"a two-hour suspend in the first slice", 3540s, 2h, {60s}},
      {"a short suspend", 300s, 200s, {60s, 40s}},
      {"nothing to wait", 0s, 0s, {}},
  };
  for (const Case& c : cases) {
    std::uint64_t wall = 1'000'000'000'000'000'000;
    std::vector<std::chrono::nanoseconds> slices;
    const std::function<std::uint64_t()> now = [&wall] { return wall; };
    // The fake slice advances the wall clock by its own length, plus the jump on the first call
    // only, then records the length it was asked for.
    const std::function<boost::asio::awaitable<void>(std::chrono::nanoseconds)> slice =
        [&](std::chrono::nanoseconds d) -> boost::asio::awaitable<void> {
      // The steady timer ran its slice; the wall clock moved on by it, and by the suspend.
      wall += static_cast<std::uint64_t>(d.count());
      if (slices.empty()) wall += static_cast<std::uint64_t>(c.jump.count());
      slices.push_back(d);
      co_return;
    };
    boost::asio::io_context ioc;
    boost::asio::co_spawn(ioc, sleep_by_wall_clock(c.delay, now, slice), boost::asio::detached);
    ioc.run();
    EXPECT_EQ(slices, c.slices) << c.name;
  }
}

TEST(TokenKeeperTiming, DelayText) {
  // Seconds are written with up to nine fractional digits and trailing zeros dropped, with no
  // point at all for whole seconds.
  EXPECT_EQ(format_seconds(2500ms), "2.5s");
  EXPECT_EQ(format_seconds(37s + 123456789ns), "37.123456789s");
  EXPECT_EQ(format_seconds(60s), "60s");
  EXPECT_EQ(format_seconds(5s + 10ns), "5.00000001s");
}

}  // namespace
}  // namespace tessaron::core
