/*
 * Tests SessionCell, which holds the signed-in session, counts a generation that rises on each set
 * or clear, and copies the session's service token into an HttpTransport as its Authorization
 * bearer. Also tested are the helpers that name and pack stored secrets and wipe a string buffer,
 * and the mapping from sign-in errors to a kind and a sentence for the player. session_of gives
 * the service token and the game account tokens different values, so each test can tell which one
 * reaches the header or current_account.
 */
#include "tessaron/core/account/session.hpp"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include "tessaron/core/account/credentials.hpp"
#include "tessaron/core/account/sign_in.hpp"
#include "tessaron/core/base/log.hpp"
#include "tessaron/core/service/http_client.hpp"

namespace tessaron::core {
namespace {

// access_token is the service token the transport sends, while account holds the game tokens. The
// expiry defaults to 42, which the conditional-write test reads back.
Session session_of(std::string uuid, std::string name, std::string token = "svc-token",
                   std::uint64_t expiry = 42) {
  Session s;
  s.uuid = uuid;
  s.name = name;
  s.endpoint_id = "main";
  s.access_token = std::move(token);
  s.account = {uuid, name, "game-access", "game-client"};
  s.access_expires_unix_nanos = expiry;
  return s;
}

std::optional<std::string> bearer(const HttpTransport& transport) {
  // Authorizing an empty request leaves only the headers the transport adds; the result is the
  // Authorization value, or nullopt when the transport adds none.
  HttpRequest request = transport.authorize({});
  for (const auto& h : request.headers) {
    if (h.name == "Authorization") return h.value;
  }
  return std::nullopt;
}

// set_session returns the new generation (1, then 2), and clearing raises it to 3. A renewal
// changes the token and expiry but not the generation, so anyone holding generation 2 still
// matches after it.
TEST(SessionCell, GenerationRisesOnSetAndClearButNotOnRenewal) {
  SessionCell cell;
  EXPECT_EQ(cell.session_status(), (AuthStatus{false, std::nullopt, std::nullopt}));
  EXPECT_EQ(cell.generation(), 0u);

  EXPECT_EQ(cell.set_session(session_of("u1", "Ann")), 1u);
  EXPECT_EQ(cell.set_session(session_of("u2", "Bob")), 2u);
  EXPECT_EQ(cell.session_status(), (AuthStatus{true, "Bob", "u2"}));
  EXPECT_EQ(cell.account_key(), (AccountKey{"main", "u2", "Bob"}));
  // current_account gives the game account's token, not the session's "svc-token".
  EXPECT_EQ(cell.current_account()->access_token, "game-access");

  cell.update_access_token("renewed", 99);
  EXPECT_EQ(cell.generation(), 2u);
  // The pair is a signed-in flag and the expiry in unix nanoseconds, here the 99 passed to the
  // renewal.
  EXPECT_EQ(cell.session_expiry(), (std::pair<bool, std::uint64_t>{true, 99}));

  cell.clear_session();
  EXPECT_EQ(cell.generation(), 3u);
  EXPECT_FALSE(cell.account_key());
  EXPECT_FALSE(cell.current_account());
  EXPECT_FALSE(cell.session_expiry().first);

  // A renewal while signed out creates nothing.
  cell.update_access_token("stray", 7);
  EXPECT_FALSE(cell.session_status().signed_in);
  EXPECT_EQ(cell.generation(), 3u);
}

// The _if writes take effect only when the given generation equals the current one. set_session_if
// returns the new generation or nullopt, and update_access_token_if returns whether it wrote.
// Trace: first is 1, so 0 is refused and 1 gives 2. A renewal for 1 then leaves the expiry at 42,
// and one for 2 sets it to 6.
TEST(SessionCell, ConditionalWritesHoldOnlyForTheirGeneration) {
  SessionCell cell;
  const auto first = cell.set_session(session_of("u1", "Ann"));
  // A restore that began before this sign-in does not overwrite it.
  EXPECT_EQ(cell.set_session_if(first - 1, session_of("u9", "Old")), std::nullopt);
  EXPECT_EQ(cell.session_status().username, "Ann");
  EXPECT_EQ(cell.set_session_if(first, session_of("u2", "Bob")), first + 1);

  // A keeper of the first session stores nothing into the second.
  EXPECT_FALSE(cell.update_access_token_if(first, "late", 5));
  EXPECT_EQ(cell.session_expiry().second, 42u);
  EXPECT_TRUE(cell.update_access_token_if(first + 1, "fresh", 6));
  EXPECT_EQ(cell.session_expiry().second, 6u);
  cell.clear_session();
  // The generation matches here, yet nothing is written, because no session is left to renew.
  EXPECT_FALSE(cell.update_access_token_if(cell.generation(), "after", 7));
}

// The cell keeps the transport's bearer in step on every set, renewal and clear.
TEST(SessionCell, TheTransportBearerFollowsTheSession) {
  boost::asio::io_context ioc;
  HttpTransport transport(build_http_client(ioc.get_executor()).value());
  SessionCell cell(transport);

  cell.set_session(session_of("u1", "Ann", "tok-1"));
  EXPECT_EQ(bearer(transport), "Bearer tok-1");
  cell.update_access_token("tok-2", 1);
  EXPECT_EQ(bearer(transport), "Bearer tok-2");
  // While signed in, the release returns false and keeps the bearer.
  EXPECT_FALSE(cell.release_transport_if_signed_out(true, true));
  EXPECT_EQ(bearer(transport), "Bearer tok-2");

  // A session without a service token (an offline restore) carries no bearer.
  cell.set_session(session_of("u1", "Ann", ""));
  // An empty service token means no Authorization header at all.
  EXPECT_EQ(bearer(transport), std::nullopt);

  cell.set_session(session_of("u1", "Ann", "tok-3"));
  cell.clear_session();
  EXPECT_EQ(bearer(transport), std::nullopt);

  // A token and a ticket set directly on the signed-out transport. The first flag of the release
  // drops the bearer and leaves the ticket; the second flag drops the ticket.
  transport.set_access_token("left-by-a-restore");
  transport.set_machine_ticket("ticket");
  EXPECT_TRUE(cell.release_transport_if_signed_out(true, false));
  EXPECT_EQ(bearer(transport), std::nullopt);
  EXPECT_EQ(transport.machine_ticket(), "ticket");
  EXPECT_TRUE(cell.release_transport_if_signed_out(false, true));
  EXPECT_EQ(transport.machine_ticket(), std::nullopt);
}

// Sizes 5 and 300 cover a short string and a longer one. The whole capacity must read as zeros,
// not just the former contents.
TEST(SessionSecrets, WipeClearsTheWholeBuffer) {
  for (const std::size_t size : {std::size_t{5}, std::size_t{300}}) {
    std::string secret(size, 'k');
    const char* data = secret.data();
    const std::size_t capacity = secret.capacity();
    wipe(secret);
    EXPECT_TRUE(secret.empty());
    // The buffer is the same one (a wipe never reallocates), now all zeros.
    ASSERT_EQ(secret.data(), data);
    EXPECT_EQ(std::string(data, capacity), std::string(capacity, '\0')) << size;
  }
}

// Entry names join the endpoint id and the uuid with ":", and the game session entry adds
// ":yggdrasil"; an empty endpoint still leaves its separator. The game secret is the access token
// and the client token joined by a line feed.
TEST(SessionSecrets, EntryNamesAndTheStoredGameSession) {
  EXPECT_EQ(refresh_token_user("main", "u1"), "main:u1");
  EXPECT_EQ(game_session_user("main", "u1"), "main:u1:yggdrasil");
  EXPECT_EQ(game_session_user("", "u1"), ":u1:yggdrasil");
  EXPECT_EQ(game_session_secret({"u", "n", "acc", "cli"}), "acc\ncli");

  using Split = std::optional<std::pair<std::string, std::string>>;
  // The split happens at the first line feed only, so later feeds stay in the second part.
  EXPECT_EQ(split_game_session("x\ny\nz"), (Split{{"x", "y\nz"}}));
  EXPECT_EQ(split_game_session("\n"), (Split{{"", ""}}));
  EXPECT_EQ(split_game_session("no feed"), std::nullopt);
}

// Tokens containing CR LF, DEL or non-ASCII bytes are left out of the header, while a tab and
// blanks pass through. Each refusal logs one warning, which makes 3 records, and no record may
// contain the token text.
TEST(SessionCell, ABearerThatWouldSplitTheHeaderIsSentAsAbsent) {
  boost::asio::io_context ioc;
  HttpTransport transport(build_http_client(ioc.get_executor()).value());
  log::CaptureScope capture("warn");
  for (const char* token : {"s3cr3t\r\nX-Injected: 1", "s3cr3t\x7f", "s3cr3t\xc3\xa9"}) {
    transport.set_access_token(token);
    EXPECT_EQ(bearer(transport), std::nullopt) << token;
  }
  transport.set_access_token("tok with\tspace");
  EXPECT_EQ(bearer(transport), "Bearer tok with\tspace");
  const auto records = capture.records();
  ASSERT_EQ(records.size(), 3u);
  for (const auto& r : records) EXPECT_EQ(r.message.find("s3cr3t"), std::string::npos);
}

// second_factor_required always gives SecondFactor with one fixed prompt, whatever its message or
// code. A yggdrasil "Wrong code." message with a code entered gives a fixed failure sentence.
// Every other error gives Failed with the error's user_error_text.
TEST(LoginErrors, SecondFactorWrongCodeAndThePlayersSentence) {
  using Kind = LoginError::Kind;
  struct Case {
    CoreError error;
    std::string code;
    LoginError expected;
  };
  const Case cases[] = {
      {CoreError::app("second_factor_required", "whatever"),
       "",
       {Kind::SecondFactor, "Введите код из приложения-аутентификатора"}},
      {CoreError::app("second_factor_required", ""),
       "123",
       {Kind::SecondFactor, "Введите код из приложения-аутентификатора"}},
      {CoreError::app("yggdrasil", "Invalid Credentials. Wrong code."),
       "123",
       {Kind::Failed, "Неверный логин, пароль или код"}},
      {CoreError::app("yggdrasil", "Invalid Credentials."),
       "",
       {Kind::Failed, user_error_text(CoreError::app("yggdrasil", "Invalid Credentials."))}},
      {CoreError::transport("connection refused"),
       "123",
       {Kind::Failed, user_error_text(CoreError::transport("connection refused"))}},
  };
  // The error's debug text labels a failing row.
  for (const Case& c : cases)
    EXPECT_EQ(login_error_for(c.error, c.code), c.expected) << c.error.debug();
}

}  // namespace
}  // namespace tessaron::core
