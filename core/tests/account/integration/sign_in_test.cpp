// The sign-in, the restore, the token keeper and the sign-out against the test service's
// scripted accounts over loopback and the real Secret Service of scripts/with-test-env.
#include "tessaron/core/account/sign_in.hpp"

#include <gmock/gmock.h>
#include <unistd.h>

#include <boost/asio/thread_pool.hpp>
#include <cstdlib>
#include <future>
#include <set>
#include <thread>

#include "service/integration/transport_fixture.hpp"
#include "tessaron/api/v1/launcher.pb.h"
#include "tessaron/core/account/credentials.hpp"
#include "tessaron/core/account/token_keeper.hpp"
#include "tessaron/core/base/log.hpp"
#include "tessaron/core/service/rpc.hpp"
#include "tessaron/testing/auth_service.hpp"
#include "tessaron/testing/eventually.hpp"
#include "tessaron/testing/private_session.hpp"
#include "tessaron/testing/proto_reply.hpp"
#include "tessaron/testing/temp_dir.hpp"
#include "tessaron/testing/test_signer.hpp"

namespace tessaron::core {
namespace {

namespace pb = ::tessaron::api::v1;
using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// As an endpoint URL this can never be reached, so a sign-in passes it over for the next endpoint,
// and a login that has only this endpoint ends with a Transport error.
constexpr const char* kRefused = "http://127.0.0.1:1";  // nothing listens on port 1
// Passed as the hwid salt in the tests whose restore is expected to reach the scripted
// GetChallenge and ReportMachine steps.
constexpr const char* kSignInSalt =
    "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";
// Authentication-server paths that the tests script answers for and filter recorded requests by.
constexpr std::string_view kYggRefresh = "/yggdrasil/authserver/refresh";
constexpr std::string_view kYggAuthenticate = "/yggdrasil/authserver/authenticate";

// Asks the transport which headers it would attach to an empty request and returns the
// Authorization value with the "Bearer " prefix cut off, so a token "abc" comes back as "abc". The
// result is nullopt when no Authorization header is attached, and the tests read that as "no
// service token in place".
std::optional<std::string> bearer(const HttpTransport& transport) {
  for (const auto& h : transport.authorize({}).headers) {
    if (h.name == "Authorization") return h.value.substr(std::string_view("Bearer ").size());
  }
  return std::nullopt;
}

// Reads the keyring entry named `user`. A failure to open, a failed read and a missing entry all
// become nullopt, so the tests cannot tell these cases apart.
std::optional<std::string> stored(const std::string& user) {
  auto entry = KeyringEntry::open(user);
  if (!entry) return std::nullopt;
  return keyring_get(std::move(*entry)).value_or(std::nullopt);
}

// ASSERT_TRUE in a void helper returns only from this helper, so a failed write does not stop the
// calling test by itself.
void store(const std::string& user, const std::string& secret) {
  ASSERT_TRUE(KeyringEntry::open(user)->set_password(secret));
}

// The time and the sleeps of a keeper under test: nothing waits; `on_sleep` sees each sleep.
class FakeClock final : public KeeperClock {
 public:
  // Reports the real wall clock so that expiries computed here match those the test service
  // issues; only the waiting is faked.
  std::uint64_t now_unix_nanos() override {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                          std::chrono::system_clock::now().time_since_epoch())
                                          .count());
  }
  // Records the delay and then calls `on_sleep` with the count of sleeps so far, 1 on the first.
  // It then returns at once, so a keeper loops without waiting. Tests end a keeper by signing out
  // from inside `on_sleep`.
  asio::awaitable<void> sleep(std::chrono::nanoseconds delay) override {
    sleeps.push_back(delay);
    if (on_sleep) on_sleep(sleeps.size());
    co_return;
  }
  // Every delay the keeper asked for, in order; the tests check the keeper's schedule against
  // these values.
  std::vector<std::chrono::nanoseconds> sleeps;
  std::function<void(std::size_t)> on_sleep;
};

// One run of the launcher: its core state, its session and its locks.
struct Launcher {
  // The session and both locks sit behind unique_ptr because AccountServices takes raw pointers to
  // them. Moving a Launcher out of start() therefore leaves those pointers valid.
  std::shared_ptr<CoreState> core;
  std::unique_ptr<SessionCell> session;
  std::unique_ptr<AsyncMutex> sign_in_lock = std::make_unique<AsyncMutex>();
  std::unique_ptr<AsyncMutex> credentials_lock = std::make_unique<AsyncMutex>();
};

// Serves two loopback endpoints, index 0 for alpha and index 1 for beta, and the auth service
// answers on both. Ann signs in without a second factor; Bob's account is scripted with the code
// 864209.
class Accounts : public TransportFixture {
 protected:
  Accounts() {
    service_.add_endpoint({false, "/alpha"});
    service_.add_endpoint({false, "/beta"});
    // The indices name the service endpoints where the auth service installs its handlers.
    auth_ = std::make_unique<ts::AuthService>(service_, std::vector<std::size_t>{0, 1});
    auth_->add_account({"ann", "ann-password-secret", "", "uuid-ann", "Ann"});
    auth_->add_account({"bob", "bob-password-secret", "864209", "uuid-bob", "Bob"});
  }
  // Waits for the pool's two threads to finish their work before the service and the other members
  // they may use are destroyed.
  ~Accounts() override { pool_.join(); }

  void SetUp() override {
    // Every test here needs the private session that provides the credential store, so outside it
    // the test is skipped rather than failed.
    if (!ts::in_private_test_session()) GTEST_SKIP() << ts::kNeedsPrivateSession;
  }

  // Endpoint ids of this test alone: the credential store is shared by parallel tests.
  std::string id(std::string_view name) const {
    // Appends the process id and the fixture's tag, so alpha in process 4242 with tag 31337
    // becomes "alpha-4242-31337". Keyring entries are named after these ids, so parallel runs
    // never read each other's sessions.
    return std::string(name) + "-" + std::to_string(getpid()) + "-" + tag_;
  }
  // The id doubles as the prefix of the keyring entry names; the URL comes from the service
  // endpoint with the same index.
  EndpointConfig alpha() const { return {id("alpha"), service_.base_url(0)}; }
  EndpointConfig beta() const { return {id("beta"), service_.base_url(1)}; }

  // Builds a fresh configuration that trusts the test signer's key and installs into the temporary
  // directory. The selected account and the salt are set only when the caller passes them.
  Launcher start(std::vector<EndpointConfig> endpoints,
                 std::optional<SelectedAccount> selected = {}, std::string salt = {}) {
    ClientConfig config;
    config.endpoints = std::move(endpoints);
    config.trusted_public_keys_hex = {signer_.public_hex()};
    config.hwid_salt_hex = std::move(salt);
    config.install_dir = temp_.path() / "games";
    config.selected_account = std::move(selected);
    return start_with(std::move(config));
  }
  // The next start of the launcher: the settings the last one saved.
  Launcher restart(const Launcher& before, std::string salt = {}) {
    // Starts from the config snapshot of the earlier run, which carries the selected account that
    // a sign-in saved there. The salt is not carried over; the one passed to restart is used
    // instead.
    ClientConfig config = *before.core->config().config_snapshot();
    config.hwid_salt_hex = std::move(salt);
    return start_with(std::move(config));
  }
  Launcher start_with(ClientConfig config) {
    HttpClientSettings http;
    http.extra_roots_pem = ca_.ca_pem();
    // getenv always answers nothing, so no variable from the test's environment reaches the HTTP
    // client's settings.
    http.getenv = [](const char*) { return std::optional<std::string>(); };
    // Both directory arguments point at the same temporary directory, so everything the core
    // writes stays inside the test's own directory.
    auto core = CoreState::create(ioc_.get_executor(), temp_.path(), temp_.path(),
                                  std::move(config), {std::move(http), {}});
    // The error text is printed only when creation failed; on success the message is empty.
    EXPECT_TRUE(core) << (core ? "" : core.error().display());
    Launcher launcher;
    launcher.core = std::move(*core);
    launcher.session = std::make_unique<SessionCell>(launcher.core->transport());
    return launcher;
  }
  // The fifth member is the executor that AccountServices receives; this overload gives it the
  // fixture's two-thread pool.
  AccountServices services(Launcher& l) { return services(l, pool_.get_executor()); }
  AccountServices services(Launcher& l, asio::any_io_executor pool) {
    return {l.core, l.session.get(), l.sign_in_lock.get(), l.credentials_lock.get(),
            std::move(pool)};
  }

  std::variant<SignedIn, LoginError> login(Launcher& l, std::string user, std::string password,
                                           std::string code = {}) {
    // Runs the sign-in coroutine to the end and returns whichever of SignedIn or LoginError it
    // produced.
    return run(sign_in(services(l), std::move(user), std::move(password), std::move(code)));
  }
  // On a LoginError this records a non-fatal failure carrying the message and returns a default
  // SignedIn, so the test goes on and reports its later checks as well.
  SignedIn login_ok(Launcher& l, std::string user, std::string password, std::string code = {}) {
    auto outcome = login(l, std::move(user), std::move(password), std::move(code));
    if (auto* failed = std::get_if<LoginError>(&outcome)) {
      ADD_FAILURE() << failed->message;
      return {};
    }
    return std::get<SignedIn>(outcome);
  }

  // Filters every recorded request, from all endpoints and in arrival order, down to one path.
  std::vector<ts::RecordedRequest> requests_to(std::string_view path) const {
    std::vector<ts::RecordedRequest> out;
    for (auto& r : service_.requests()) {
      if (r.path == path) out.push_back(r);
    }
    return out;
  }

  // Keeps only messages at exactly `level` whose target starts with "tessaron_lib". Records from
  // other log targets are left out of the comparison.
  static std::vector<std::string> lines(const log::CaptureScope& capture, log::Level level) {
    std::vector<std::string> out;
    for (const auto& r : capture.records()) {
      if (r.level == level && r.target.starts_with("tessaron_lib")) out.push_back(r.message);
    }
    return out;
  }

  // Taken from the fixture's address modulo 100000, so two fixtures alive in the same process get
  // different tags unless their addresses collide in the last five digits.
  std::string tag_ = std::to_string(reinterpret_cast<std::uintptr_t>(this) % 100000);
  ts::TempDir temp_;
  ts::TestSigner signer_;
  std::unique_ptr<ts::AuthService> auth_;
  asio::thread_pool pool_{2};
};

// Bob's first attempt, with no code, is answered with a SecondFactor error. A wrong code is
// answered with Failed. Only the third attempt, with 864209, signs in, and it is the first session
// set in this cell, so its generation is 1.
TEST_F(Accounts, SecondFactorSignInSavesTheSessionEntriesAndTheAccount) {
  Launcher l = start({alpha()});
  log::CaptureScope capture("info");

  auto asked = login(l, "bob", "bob-password-secret");
  ASSERT_TRUE(std::holds_alternative<LoginError>(asked));
  EXPECT_EQ(std::get<LoginError>(asked), (LoginError{LoginError::Kind::SecondFactor,
                                                     "Введите код из приложения-аутентификатора"}));
  auto wrong = login(l, "bob", "bob-password-secret", "000000");
  EXPECT_EQ(std::get<LoginError>(wrong),
            (LoginError{LoginError::Kind::Failed, "Неверный логин, пароль или код"}));
  EXPECT_FALSE(l.session->session_status().signed_in);

  const SignedIn done = login_ok(l, "bob", "bob-password-secret", "864209");
  EXPECT_EQ(done.summary, (AccountSummary{"uuid-bob", "Bob", id("alpha")}));
  EXPECT_EQ(done.generation, 1u);
  EXPECT_EQ(l.session->session_status(), (AuthStatus{true, "Bob", "uuid-bob"}));

  // The code went into both requests; the authenticate body carried it last.
  const auto logins = requests_to(ts::connect_path("Login"));
  ASSERT_EQ(logins.size(), 3u);
  EXPECT_EQ(ts::parse_body<pb::LoginRequest>(logins[0])->second_factor_code(), "");
  EXPECT_EQ(ts::parse_body<pb::LoginRequest>(logins[2])->second_factor_code(), "864209");
  EXPECT_FALSE(ts::parse_body<pb::LoginRequest>(logins[2])->has_machine_report());
  // Only one authenticate request exists across three logins, so the two refused logins never
  // reached the authentication server.
  const auto authenticated = requests_to(kYggAuthenticate);
  ASSERT_EQ(authenticated.size(), 1u);
  EXPECT_THAT(authenticated[0].body, HasSubstr(R"("requestUser":false,"twoFactorCode":"864209"})"));
  // The authenticate body carries the launcher's client token, which the stored game entry repeats
  // after its line feed.
  EXPECT_THAT(authenticated[0].body, HasSubstr(l.core->client_token()));

  // Both entries under the endpoint id and uuid, the account selected, the bearer in place.
  const auto refresh = stored(id("alpha") + ":uuid-bob");
  ASSERT_TRUE(refresh);
  EXPECT_THAT(*refresh, StartsWith("svc-refresh-"));
  const auto game = stored(id("alpha") + ":uuid-bob:yggdrasil");
  ASSERT_TRUE(game);
  // The game entry holds the access token, a line feed and the client token. The restore needs
  // that line feed, as the "no line feed" case of RestoreBranches shows.
  EXPECT_EQ(*game, l.session->current_account()->access_token + "\n" + l.core->client_token());
  EXPECT_EQ(l.core->config().config_snapshot()->selected_account,
            (SelectedAccount{id("alpha"), "uuid-bob", "Bob"}));
  EXPECT_EQ(auth_->user_of_access_token(bearer(l.core->transport()).value_or("")), "bob");

  // Both refusals are logged at error level with the service's code and message, and the password
  // appears in neither line.
  EXPECT_EQ(
      lines(capture, log::Level::Error),
      (std::vector<std::string>{
          R"(login failed for bob: App { code: "second_factor_required", message: "second factor required" })",
          R"(login failed for bob: App { code: "unauthenticated", message: "invalid credentials: wrong code" })"}));
  EXPECT_EQ(lines(capture, log::Level::Info), (std::vector<std::string>{"signed in as Bob"}));
}

TEST_F(Accounts, FailsOverOnlyPastUnreachableEndpoints) {
  // The first endpoint does not answer: the second signs in and becomes current.
  Launcher l = start({{id("dead"), kRefused}, beta()});
  const SignedIn done = login_ok(l, "ann", "ann-password-secret");
  EXPECT_EQ(done.summary.endpoint_id, id("beta"));
  EXPECT_EQ(l.core->endpoint_pool().current_base_url(), service_.base_url(1));
  // Beta saw exactly two requests, Login and then authenticate. The authentication server is
  // therefore reached at the endpoint that accepted the login.
  ASSERT_EQ(service_.requests(1).size(), 2u);
  EXPECT_EQ(service_.requests(1)[1].path, kYggAuthenticate);
  // Ann signs in with an empty code, and then the authenticate body carries no twoFactorCode field
  // at all.
  EXPECT_THAT(service_.requests(1)[1].body, ::testing::Not(HasSubstr("twoFactorCode")));

  // A refusal is final: the second endpoint is not asked.
  service_.clear_requests();
  Launcher other = start({alpha(), beta()});
  // Alpha answers with an unauthenticated error. That is a refusal, not an unreachable endpoint,
  // so beta at index 1 must stay untouched.
  auto refused = login(other, "ann", "wrong-password");
  EXPECT_EQ(std::get<LoginError>(refused).kind, LoginError::Kind::Failed);
  EXPECT_EQ(std::get<LoginError>(refused).message,
            user_error_text(CoreError::app("unauthenticated", "invalid credentials")));
  EXPECT_TRUE(service_.requests(1).empty());

  Launcher none = start({{id("dead"), kRefused}});
  // With no endpoint that answers, account_login itself reports a Transport error, and no
  // LoginError text is produced.
  auto unreachable = run(account_login(*none.core, "ann", "pw", ""));
  ASSERT_FALSE(unreachable);
  EXPECT_EQ(unreachable.error().kind(), CoreError::Kind::Transport);
}

TEST_F(Accounts, MachineTicketGoesToTheAuthenticationServerOnlyAsAValidHeader) {
  Launcher l = start({beta()});
  l.core->transport().set_machine_ticket("earlier");
  // Login is scripted to answer with an empty LoginResponse. The call must fail without touching
  // either the earlier machine ticket or the bearer.
  service_.script(1, "POST", ts::connect_path("Login"), {ts::reply_with(pb::LoginResponse())});
  auto missing = run(account_login(*l.core, "ann", "ann-password-secret", ""));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), CoreError::app("login", "response missing tokens"));
  EXPECT_EQ(l.core->transport().machine_ticket(), "earlier");
  EXPECT_EQ(bearer(l.core->transport()), std::nullopt);

  struct Case {
    std::optional<std::string> ticket;
    std::optional<std::string> header;
    bool warned;
  };
  // Each case pairs the ticket the auth service hands out at login with the header expected on the
  // authenticate request. An empty ticket is sent as an empty header. A missing ticket sends no
  // header, and "earlier" is not sent either. A ticket with a CR LF sends no header and logs one
  // warning.
  const Case cases[] = {
      {"ticket-7-secret", "ticket-7-secret", false},
      {"", "", false},
      {std::nullopt, std::nullopt, false},  // no verdict: the earlier ticket is dropped too
      {"bad\r\nX-Injected: 1", std::nullopt, true},
  };
  for (const Case& c : cases) {
    Launcher fresh = start({alpha()});
    // "earlier" is set before each login so that the nullopt case can show the old ticket is not
    // sent.
    fresh.core->transport().set_machine_ticket("earlier");
    auth_->set_machine_ticket(c.ticket);
    service_.clear_requests();
    log::CaptureScope capture("warn");
    login_ok(fresh, "ann", "ann-password-secret");
    const auto authenticated = requests_to(kYggAuthenticate);
    ASSERT_EQ(authenticated.size(), 1u);
    EXPECT_EQ(authenticated[0].header("Tessaron-Machine-Ticket"), c.header);
    // The authenticate request never carries the service bearer, whatever the ticket case.
    EXPECT_EQ(authenticated[0].header("Authorization"), std::nullopt);
    const auto records = capture.records();
    EXPECT_EQ(records.size(), c.warned ? 1u : 0u);
    // The warning for the CR LF ticket must not echo the injected header line.
    for (const auto& r : records) EXPECT_THAT(r.message, ::testing::Not(HasSubstr("X-Injected")));
  }
}

TEST_F(Accounts, MachineTicketNeverFollowsARedirectToAnotherPort) {
  // Endpoint 1 lives on another port of the same host. The redirect is still refused, because the
  // credentials would leave the origin they were meant for.
  const std::string elsewhere = service_.base_url(1) + std::string(kYggAuthenticate);
  service_.script(0, "POST", std::string(kYggAuthenticate), {ts::Reply::redirect(307, elsewhere)});

  auth_->set_machine_ticket("ticket-9-secret");
  Launcher l = start({alpha()});
  auto held = run(account_login(*l.core, "ann", "ann-password-secret", ""));
  ASSERT_FALSE(held);
  EXPECT_EQ(held.error().kind(), CoreError::Kind::Transport);
  EXPECT_THAT(held.error().text(), HasSubstr("a credential header would go to another host"));
  EXPECT_TRUE(service_.requests(1).empty());

  // Without a ticket the body still carries the password: the redirect is refused too.
  auth_->set_machine_ticket(std::nullopt);
  Launcher plain = start({alpha()});
  auto bare = run(account_login(*plain.core, "ann", "ann-password-secret", ""));
  ASSERT_FALSE(bare);
  EXPECT_THAT(bare.error().text(), HasSubstr("would go to another host"));
  EXPECT_TRUE(service_.requests(1).empty());
}

TEST_F(Accounts, SecretBodiesNeverFollowARedirectToAnotherPort) {
  // Login (user name and password) and Refresh (the refresh token) re-sent on 307 and 308.
  for (const std::string method : {"Login", "Refresh"}) {
    for (const int status : {307, 308}) {
      service_.clear_requests();
      const std::string elsewhere = service_.base_url(1) + ts::connect_path(method);
      service_.script(0, "POST", ts::connect_path(method),
                      {ts::Reply::redirect(status, elsewhere)});
      Launcher l = start({alpha()});
      if (method == "Login") {
        auto held = run(account_login(*l.core, "ann", "ann-password-secret", ""));
        ASSERT_FALSE(held);
        EXPECT_THAT(held.error().text(), HasSubstr("would go to another host"));
      } else {
        const proto::RefreshRequest refresh{.refresh_token = "svc-refresh-redirected-secret"};
        // Refresh is called directly against endpoint 0 with a made-up token, because no session
        // exists here to renew.
        auto held = run(rpc_refresh(l.core->transport(), service_.base_url(0), refresh));
        ASSERT_FALSE(held);
        EXPECT_THAT(held.error().text(), HasSubstr("would go to another host"));
      }
      EXPECT_TRUE(service_.requests(1).empty()) << method << " " << status;
    }
  }
}

// The service index that received each request, in order, so a result of {0} means one request and
// it went to alpha.
std::vector<std::size_t> endpoints_of(const std::vector<ts::RecordedRequest>& requests) {
  std::vector<std::size_t> out;
  for (const auto& r : requests) out.push_back(r.endpoint);
  return out;
}

TEST_F(Accounts, RestoreSendsTheRefreshTokenOnlyToTheSessionsEndpoint) {
  Launcher first = start({alpha(), beta()});
  login_ok(first, "ann", "ann-password-secret");
  Launcher second = restart(first);
  // The probe found the other endpoint faster.
  second.core->endpoint_pool().set_current_base_url(service_.base_url(1));
  service_.clear_requests();
  ASSERT_TRUE(run(restore_session(services(second))).status.signed_in);
  // Exactly one Refresh request was made, and it went to alpha, where the session was made. The
  // pool's current URL did not decide where it went.
  EXPECT_EQ(endpoints_of(requests_to(ts::connect_path("Refresh"))), std::vector<std::size_t>{0});
  EXPECT_EQ(auth_->user_of_access_token(bearer(second.core->transport()).value_or("")), "ann");
}

TEST_F(Accounts, RestoreAfterARestartAndSignOut) {
  Launcher first = start({alpha()});
  login_ok(first, "ann", "ann-password-secret");
  const auto game_before = stored(id("alpha") + ":uuid-ann:yggdrasil");
  const auto refresh_before = stored(id("alpha") + ":uuid-ann");

  // The restart keeps the selected account that the sign-in saved, so the restore knows which
  // keyring entries to read.
  Launcher second = restart(first);
  log::CaptureScope capture("info");
  const Restored restored = run(restore_session(services(second)));
  EXPECT_EQ(restored.status, (AuthStatus{true, "Ann", "uuid-ann"}));
  // This is the first session set in the new cell, so its generation is 1.
  EXPECT_EQ(restored.generation, 1u);
  EXPECT_EQ(lines(capture, log::Level::Info),
            (std::vector<std::string>{"session restored for Ann"}));
  EXPECT_TRUE(lines(capture, log::Level::Warn).empty());
  // Both entries renewed; the transport carries the renewed service token.
  EXPECT_NE(stored(id("alpha") + ":uuid-ann:yggdrasil"), game_before);
  EXPECT_NE(stored(id("alpha") + ":uuid-ann"), refresh_before);
  EXPECT_EQ(auth_->user_of_access_token(bearer(second.core->transport()).value_or("")), "ann");
  const auto refreshed = requests_to(kYggRefresh);
  ASSERT_EQ(refreshed.size(), 1u);
  // The authentication-server refresh carries neither the machine ticket nor the service bearer.
  EXPECT_EQ(refreshed[0].header("Tessaron-Machine-Ticket"), std::nullopt);
  EXPECT_EQ(refreshed[0].header("Authorization"), std::nullopt);

  // Already signed in: answered at once.
  service_.clear_requests();
  EXPECT_EQ(run(restore_session(services(second))).status.username, "Ann");
  EXPECT_TRUE(service_.requests().empty());

  run(sign_out(services(second)));
  EXPECT_FALSE(second.session->session_status().signed_in);
  // Each set or clear of the session adds one to the generation: the restore gave 1 and the
  // sign-out gives 2.
  EXPECT_EQ(second.session->generation(), 2u);
  EXPECT_EQ(bearer(second.core->transport()), std::nullopt);
  EXPECT_EQ(stored(id("alpha") + ":uuid-ann"), std::nullopt);
  EXPECT_EQ(stored(id("alpha") + ":uuid-ann:yggdrasil"), std::nullopt);
  EXPECT_TRUE(second.core->config().config_snapshot()->selected_account);

  // The next start stays signed out without asking anyone; so does a second sign-out.
  Launcher third = restart(second);
  service_.clear_requests();
  EXPECT_FALSE(run(restore_session(services(third))).status.signed_in);
  run(sign_out(services(third)));
  // This launcher never had a session, yet its sign-out still raised the generation to 1, so a
  // sign-out counts even with nothing to clear.
  EXPECT_EQ(third.session->generation(), 1u);
  EXPECT_TRUE(service_.requests().empty());
}

TEST_F(Accounts, RestoreBranches) {
  const std::string renewed =
      R"({"accessToken":"game-new","clientToken":"cli","selectedProfile":{"id":"uuid-ann","name":"Annie"}})";
  // By default a case selects Ann at alpha and stores a game entry "game-old\ncli". It stores no
  // refresh token, scripts no refresh answer and no machine check, and expects a network request.
  // A case changes only what it tests.
  struct Case {
    std::string name;
    bool selected = true;
    std::string endpoint = "alpha";
    std::optional<std::string> game_secret = "game-old\ncli";
    std::optional<std::string> refresh_secret;
    std::vector<ts::Reply> ygg;  // answers of /refresh
    std::string salt;
    std::vector<ts::Reply> challenge;
    std::optional<std::string> signed_in_as;
    std::vector<std::string> warnings;  // prefixes, in order
    bool asks_network = true;
  };
  std::vector<Case> cases;
  auto add = [&cases](std::string name, const std::function<void(Case&)>& change) {
    Case c;
    c.name = std::move(name);
    change(c);
    cases.push_back(std::move(c));
  };
  // A 200 whose connection closes before the response head arrives, so the client gets no answer
  // at all.
  const auto dropped = std::move(ts::Reply::raw(200, "")).with_fault(ts::Fault::CloseBeforeHead);
  const auto renewal = ts::Reply::raw(200, renewed, "application/json");
  // Prefix of the warning logged when the server does not answer and the saved sign-in is kept;
  // the transport detail follows it.
  const std::string offline = "сервер не отвечает, вход восстановлен из сохранённого: transport: ";
  // The first four cases must end before any request, because each lacks something the restore
  // needs: the selection, the entry, the line feed or a configured endpoint.
  add("no selected account", [](Case& c) {
    c.selected = false;
    c.asks_network = false;
  });
  add("no game session", [](Case& c) {
    c.game_secret.reset();
    c.asks_network = false;
  });
  add("no line feed", [](Case& c) {
    c.game_secret = "just-one-token";
    c.asks_network = false;
  });
  add("unknown endpoint", [](Case& c) {
    // The endpoint id becomes "gone-…" while the configuration only knows alpha, so the selected
    // account points at an endpoint that does not exist.
    c.endpoint = "gone";
    c.asks_network = false;
  });
  // The refresh answer names the profile "Annie", and the restored session takes that name instead
  // of the "Ann" saved in the selection.
  add("renewed, with a renamed profile", [&](Case& c) {
    c.ygg = {renewal};
    c.signed_in_as = "Annie";
  });
  // A 403 from the refresh is a refusal, not silence. Ann stays signed out and two warnings
  // follow: the launcher-session refresh failed with the unknown refresh token, and the restore
  // failed.
  add("refused by the authentication server", [](Case& c) {
    c.refresh_secret = "svc-refresh-unknown";
    c.ygg = {ts::Reply::raw(403, R"({"errorMessage":"Invalid token."})")};
    c.warnings = {"launcher session refresh failed: session expired",
                  "session restore failed: Invalid token."};
  });
  add("offline keep when the server does not answer", [&](Case& c) {
    c.ygg = {dropped};
    c.signed_in_as = "Ann";
    c.warnings = {offline};
  });
  // A 200 whose body cannot be read is treated like no answer, so the saved sign-in is kept.
  add("offline keep on an unreadable 200", [&](Case& c) {
    c.ygg = {ts::Reply::raw(200, "<html>", "text/html")};
    c.signed_in_as = "Ann";
    c.warnings = {offline};
  });
  // The machine check goes unanswered, and the renewed sign-in is kept with a warning.
  add("machine check unanswered", [&](Case& c) {
    c.ygg = {renewal};
    c.salt = kSignInSalt;
    c.challenge = {dropped};
    c.signed_in_as = "Annie";
    c.warnings = {"сервер не ответил на проверку машины, вход сохраняю: transport: "};
  });
  // The machine check is refused outright, so no one is signed in even though the refresh itself
  // succeeded.
  add("machine refused", [&](Case& c) {
    c.ygg = {renewal};
    c.salt = kSignInSalt;
    c.challenge = {ts::connect_error(403, "permission_denied", "machine banned")};
    c.warnings = {
        R"(machine check failed during restore: App { code: "permission_denied", message: "machine banned" })"};
  });

  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    // A new tag per case gives new endpoint ids and keyring entry names, so no case sees an entry
    // that an earlier case stored.
    tag_ = "branch" + std::to_string(i);
    const std::string endpoint_id = id(c.endpoint);
    if (c.game_secret) store(endpoint_id + ":uuid-ann:yggdrasil", *c.game_secret);
    if (c.refresh_secret) store(endpoint_id + ":uuid-ann", *c.refresh_secret);
    service_.script(0, "POST", std::string(kYggRefresh),
                    c.ygg.empty() ? std::vector{ts::Reply::raw(500, "")} : c.ygg);
    if (!c.challenge.empty())
      service_.script(0, "POST", ts::connect_path("GetChallenge"), c.challenge);
    std::optional<SelectedAccount> selected;
    if (c.selected) selected = SelectedAccount{endpoint_id, "uuid-ann", "Ann"};
    Launcher l = start({alpha()}, selected, c.salt);
    // Requests made while starting up are dropped, so `asks_network` counts only the restore's own
    // traffic.
    service_.clear_requests();

    log::CaptureScope capture("warn");
    const Restored restored = run(restore_session(services(l)));
    EXPECT_EQ(restored.status.username, c.signed_in_as);
    // A generation is returned exactly when a session was set.
    EXPECT_EQ(restored.generation.has_value(), c.signed_in_as.has_value());
    const auto warned = lines(capture, log::Level::Warn);
    ASSERT_EQ(warned.size(), c.warnings.size());
    for (std::size_t w = 0; w < warned.size(); ++w)
      EXPECT_THAT(warned[w], StartsWith(c.warnings[w]));
    // Compares whether any request was made at all against what the case expects; the request
    // count does not matter here.
    EXPECT_EQ(!service_.requests().empty(), c.asks_network);
    if (c.signed_in_as) {
      EXPECT_EQ(l.session->account_key(), (AccountKey{endpoint_id, "uuid-ann", *c.signed_in_as}));
    }
    // A refused restore deletes nothing and leaves selectedAccount as it was.
    if (c.game_secret) {
      EXPECT_TRUE(stored(endpoint_id + ":uuid-ann:yggdrasil"));
    }
    // Every branch leaves selected_account as the case configured it, including the refused cases.
    EXPECT_EQ(l.core->config().config_snapshot()->selected_account, selected);
  }
}

TEST_F(Accounts, ARefusedRestoreTakesBackTheBearerAndTicketItSet) {
  Launcher first = start({alpha()});
  login_ok(first, "ann", "ann-password-secret");
  pb::GetChallengeResponse challenge;
  challenge.set_nonce("nonce");
  pb::ReportMachineResponse verdict;
  verdict.mutable_verdict()->set_machine_ticket("ticket-restore-secret");
  // The machine check is scripted to succeed with a ticket, while the authentication-server
  // refresh that comes with it is refused.
  service_.script(0, "POST", ts::connect_path("GetChallenge"), {ts::reply_with(challenge)});
  service_.script(0, "POST", ts::connect_path("ReportMachine"), {ts::reply_with(verdict)});
  service_.script(0, "POST", std::string(kYggRefresh),
                  {ts::Reply::raw(403, R"({"error":"ForbiddenOperationException"})")});

  // The salt is passed on the restart only, so the sign-in ran without a machine check and only
  // the restore performs one.
  Launcher second = restart(first, kSignInSalt);
  const Restored restored = run(restore_session(services(second)));
  EXPECT_FALSE(restored.status.signed_in);
  // The service refresh and the machine check succeeded, yet nothing of them stays behind.
  EXPECT_EQ(requests_to(ts::connect_path("ReportMachine")).size(), 1u);
  EXPECT_EQ(bearer(second.core->transport()), std::nullopt);
  // The ticket that the successful machine check issued is taken back too, leaving no ticket at
  // all.
  EXPECT_EQ(second.core->transport().machine_ticket(), std::nullopt);
}

TEST_F(Accounts, OneSignInAtATime) {
  // A restore and a login started together: the login's session stands, whichever ran first.
  Launcher first = start({alpha()});
  login_ok(first, "ann", "ann-password-secret");
  Launcher l = restart(first);
  // Both coroutines are started before either result is awaited, so they compete for the sign-in
  // lock.
  auto restoring = asio::co_spawn(ioc_, restore_session(services(l)), asio::use_future);
  auto logging_in = asio::co_spawn(
      ioc_, sign_in(services(l), "bob", "bob-password-secret", "864209"), asio::use_future);
  restoring.get();
  ASSERT_TRUE(std::holds_alternative<SignedIn>(logging_in.get()));
  EXPECT_EQ(l.session->session_status().username, "Bob");
  EXPECT_EQ(auth_->user_of_access_token(bearer(l.core->transport()).value_or("")), "bob");

  // Two logins at once end with the session and the bearer of the same account.
  Launcher both = start({alpha()});
  auto a = asio::co_spawn(ioc_, sign_in(services(both), "ann", "ann-password-secret", ""),
                          asio::use_future);
  auto b = asio::co_spawn(ioc_, sign_in(services(both), "bob", "bob-password-secret", "864209"),
                          asio::use_future);
  const auto ga = std::get<SignedIn>(a.get()).generation;
  const auto gb = std::get<SignedIn>(b.get()).generation;
  // The two sign-ins ran one after another, so their generations are 1 and 2 in some order. The
  // one with 2 finished last, and its account must own both the session and the bearer.
  EXPECT_EQ(std::set<std::uint64_t>({ga, gb}), (std::set<std::uint64_t>{1, 2}));
  const std::string last = ga > gb ? "ann" : "bob";
  EXPECT_EQ(both.session->generation(), 2u);
  EXPECT_EQ(auth_->user_of_access_token(bearer(both.core->transport()).value_or("")), last);
  EXPECT_EQ(both.session->session_status().username, last == "ann" ? "Ann" : "Bob");
}

TEST_F(Accounts, ARestoreNeverOverwritesALaterSignOut) {
  Launcher first = start({alpha()});
  login_ok(first, "ann", "ann-password-secret");
  Launcher l = restart(first);

  // The test holds the credential writes: the restore renews everything, then waits to store
  // its session; meanwhile the account signs out.
  AsyncMutex::Guard held = l.credentials_lock->try_lock();
  ASSERT_TRUE(held.owns_lock());
  auto restoring = asio::co_spawn(ioc_, restore_session(services(l)), asio::use_future);
  // Waits until the restore has sent its authentication-server refresh. It then has new tokens but
  // cannot store them until the lock is released.
  ASSERT_TRUE(ts::eventually([&] { return !requests_to(kYggRefresh).empty(); }))
      << "the restore never renewed";
  // What a sign-out does while it holds the credential writes.
  l.session->clear_session();
  ASSERT_TRUE(keyring_delete(*KeyringEntry::open(id("alpha") + ":uuid-ann")));
  ASSERT_TRUE(keyring_delete(*KeyringEntry::open(id("alpha") + ":uuid-ann:yggdrasil")));
  // Releasing the lock lets the restore reach its write. At that point the session it started from
  // is gone.
  held.release();
  const Restored restored = restoring.get();
  EXPECT_EQ(stored(id("alpha") + ":uuid-ann"), std::nullopt);
  EXPECT_EQ(stored(id("alpha") + ":uuid-ann:yggdrasil"), std::nullopt);
  EXPECT_FALSE(restored.status.signed_in);
  // The restore reports no generation, because it set no session.
  EXPECT_EQ(restored.generation, std::nullopt);
  EXPECT_FALSE(l.session->session_status().signed_in);
  EXPECT_EQ(bearer(l.core->transport()), std::nullopt);
}

class Keeper : public Accounts {
 protected:
  // A signed-in launcher whose session expires at `expiry` (nanoseconds since the epoch).
  Launcher signed_in(std::vector<EndpointConfig> endpoints, std::uint64_t expiry,
                     std::optional<std::string> refresh = "svc-refresh-seeded") {
    Launcher l = start(std::move(endpoints));
    if (refresh) store(id("alpha") + ":uuid-ann", *refresh);
    Session s;
    s.uuid = "uuid-ann";
    s.name = "Ann";
    s.endpoint_id = id("alpha");
    s.access_token = "svc-access-seeded";
    s.account = {"uuid-ann", "Ann", "game", "cli"};
    s.access_expires_unix_nanos = expiry;
    // The keeper is started with this generation and stops working for it once the session
    // changes.
    generation_ = l.session->set_session(std::move(s));
    return l;
  }
  void keep(Launcher& l, FakeClock& clock) {
    // The clock lives on the test's stack; the no-op deleter keeps shared_ptr from freeing it.
    // That is sound only because run() returns before the clock goes out of scope.
    auto shared = std::shared_ptr<KeeperClock>(&clock, [](KeeperClock*) {});
    run(token_keeper(services(l), generation_, shared));
  }
  // Builds a Refresh answer carrying a new access token, its expiry in nanoseconds since the epoch
  // and a new refresh token.
  static ts::Reply tokens_reply(std::string access, std::int64_t expiry, std::string refresh) {
    pb::RefreshResponse response;
    response.mutable_tokens()->set_access(std::move(access));
    response.mutable_tokens()->set_access_expires_unix_nanos(expiry);
    response.mutable_tokens()->set_refresh(std::move(refresh));
    return ts::reply_with(response);
  }
  std::uint64_t generation_ = 0;
};

TEST_F(Keeper, RenewsBeforeExpiryAndStopsQuietlyAfterASignOut) {
  Launcher first = start({alpha()});
  // Access tokens issued from now on live 10 minutes, that is 600 s.
  auth_->set_access_lifetime(10min);
  login_ok(first, "ann", "ann-password-secret");
  generation_ = first.session->generation();
  const auto refresh_before = stored(id("alpha") + ":uuid-ann");

  FakeClock clock;
  log::CaptureScope capture("info");
  std::optional<std::string> refresh_renewed;
  clock.on_sleep = [&](std::size_t pass) {
    // Only the second sleep acts. By then one renewal has happened, so the stored token can be
    // compared with the one from the sign-in before signing out.
    if (pass != 2) return;
    refresh_renewed = stored(id("alpha") + ":uuid-ann");
    run(sign_out(services(first)));
  };
  keep(first, clock);
  ASSERT_EQ(clock.sleeps.size(), 2u);
  // With a 600 s lifetime the first sleep lies above 530 s and at most 540 s. The keeper therefore
  // wakes 60 to 70 s before expiry, allowing for the time already spent since the sign-in.
  EXPECT_GT(clock.sleeps[0], 530s);
  EXPECT_LE(clock.sleeps[0], 540s);
  EXPECT_EQ(requests_to(ts::connect_path("Refresh")).size(), 1u);
  // A keeper that stops because of a sign-out logs nothing, not even at info.
  EXPECT_TRUE(capture.records().empty());
  // The renewal replaced the stored refresh token before the sign-out deleted it.
  ASSERT_NE(refresh_before, std::nullopt);
  ASSERT_NE(refresh_renewed, std::nullopt);
  EXPECT_NE(refresh_renewed, refresh_before);
  EXPECT_EQ(stored(id("alpha") + ":uuid-ann"), std::nullopt);
}

TEST_F(Keeper, RenewsOnlyAtTheSessionsEndpoint) {
  Launcher first = start({alpha(), beta()});
  login_ok(first, "ann", "ann-password-secret");
  generation_ = first.session->generation();
  // The current URL is moved to beta before the keeper starts, so the keeper has to find the
  // session's own endpoint itself.
  first.core->endpoint_pool().set_current_base_url(service_.base_url(1));
  service_.clear_requests();
  FakeClock clock;
  std::optional<std::string> renewed;
  clock.on_sleep = [&](std::size_t pass) {
    if (pass != 2) return;
    renewed = bearer(first.core->transport());
    run(sign_out(services(first)));
  };
  keep(first, clock);
  EXPECT_EQ(endpoints_of(requests_to(ts::connect_path("Refresh"))), std::vector<std::size_t>{0});
  EXPECT_EQ(auth_->user_of_access_token(renewed.value_or("")), "ann");
}

TEST_F(Keeper, BacksOffWhileTheServiceDoesNotAnswerAndStopsOnARefusal) {
  // One hour from now in nanoseconds: 3600 s × 10^9 = 3,600,000,000,000.
  const auto far = static_cast<std::int64_t>(FakeClock().now_unix_nanos()) + 3'600'000'000'000;
  // An answer that cannot be used counts as no answer, like a dropped connection.
  const auto dropped = ts::Reply::raw(503, "busy");
  // The five answers are used in order: 503, 503, a renewal, 503, and then a refusal that ends the
  // keeper.
  service_.script(0, "POST", ts::connect_path("Refresh"),
                  {dropped, dropped, tokens_reply("svc-access-r1", far, "svc-refresh-r1"), dropped,
                   ts::connect_error(401, "unauthenticated", "session expired")});
  // An expiry of 0 means the session has no usable token, which is why the keeper's first sleep is
  // the fixed 1 s.
  Launcher l = signed_in({alpha()}, 0);
  FakeClock clock;
  log::CaptureScope capture("warn");
  keep(l, clock);

  // 1 s for a session without a token, two back-offs, the expiry rhythm, a fresh back-off.
  ASSERT_EQ(clock.sleeps.size(), 5u);
  EXPECT_EQ(clock.sleeps[0], 1s);
  // The back-off doubles: the first wait is in [2.5 s, 5 s) and the second in [5 s, 10 s). After
  // the renewal, the next failure starts again at [2.5 s, 5 s).
  EXPECT_GE(clock.sleeps[1], 2500ms);
  EXPECT_LT(clock.sleeps[1], 5s);
  EXPECT_GE(clock.sleeps[2], 5s);
  EXPECT_LT(clock.sleeps[2], 10s);
  // After a renewal that lasts one hour, the keeper sleeps according to the new expiry, well over
  // 3000 s.
  EXPECT_GT(clock.sleeps[3], 3000s);
  EXPECT_GE(clock.sleeps[4], 2500ms);
  EXPECT_LT(clock.sleeps[4], 5s);
  const auto warned = lines(capture, log::Level::Warn);
  // Three back-off warnings and one stop message; the refusal causes no sleep.
  ASSERT_EQ(warned.size(), 4u);
  // The first warning names the same delay the keeper then slept, formatted by format_seconds. The
  // transport detail after "transport: ", whose length is 11, is copied from the warning itself,
  // since its text varies.
  EXPECT_EQ(warned[0], "сервер не ответил на продление, повтор через " +
                           format_seconds(clock.sleeps[1]) +
                           ": transport: " + warned[0].substr(warned[0].find("transport: ") + 11));
  EXPECT_THAT(warned[2], StartsWith("сервер не ответил на продление, повтор через "));
  EXPECT_EQ(warned[3], "token keeper stopping: session expired");
  // The refusal leaves the session with its last token; the renewal was kept.
  EXPECT_EQ(l.session->session_expiry(), (std::pair<bool, std::uint64_t>{true, far}));
  EXPECT_EQ(bearer(l.core->transport()), "svc-access-r1");
  EXPECT_EQ(stored(id("alpha") + ":uuid-ann"), "svc-refresh-r1");
}

TEST_F(Keeper, EndsWithoutARequestWhenNoRefreshTokenIsStored) {
  Launcher l = signed_in({alpha()}, 0, std::nullopt);
  FakeClock clock;
  log::CaptureScope capture("info");
  keep(l, clock);
  // The single sleep is the initial 1 s; with no refresh token stored, the keeper ends quietly
  // after it.
  EXPECT_EQ(clock.sleeps.size(), 1u);
  EXPECT_TRUE(service_.requests().empty());
  EXPECT_TRUE(capture.records().empty());
}

TEST_F(Keeper, ASignOutDuringTheRenewalKeepsNothingOfIt) {
  Launcher first = start({alpha()});
  login_ok(first, "ann", "ann-password-secret");
  generation_ = first.session->generation();

  // The renewal's answer is held until the sign-out has ended; the keeper's write comes after.
  const auto far = static_cast<std::int64_t>(FakeClock().now_unix_nanos()) + 3'600'000'000'000;
  // The gate holds the Refresh answer until it is opened, so the sign-out can run while the keeper
  // waits for it.
  const auto gate = std::make_shared<ts::ReplyGate>();
  service_.script(0, "POST", ts::connect_path("Refresh"),
                  {tokens_reply("svc-access-late", far, "svc-refresh-late").held_by(gate)});
  FakeClock clock;
  auto shared = std::shared_ptr<KeeperClock>(&clock, [](KeeperClock*) {});
  auto keeping =
      asio::co_spawn(ioc_, token_keeper(services(first), generation_, shared), asio::use_future);
  // Blocks until the keeper's Refresh request has reached the service.
  gate->wait_reached();
  run(sign_out(services(first)));
  // Opening the gate delivers the late tokens only after the sign-out has finished, so the
  // keeper's write can only come afterwards.
  gate->open();
  keeping.get();

  EXPECT_FALSE(first.session->session_status().signed_in);
  EXPECT_EQ(bearer(first.core->transport()), std::nullopt);
  // Neither the late refresh token nor any game entry may reappear after the sign-out deleted
  // them.
  EXPECT_EQ(stored(id("alpha") + ":uuid-ann"), std::nullopt);
  EXPECT_EQ(stored(id("alpha") + ":uuid-ann:yggdrasil"), std::nullopt);
}

TEST_F(Keeper, AKeeperOfTheLastSessionNeverSpendsTheNewSignInsRefreshToken) {
  Launcher l = start({alpha()});
  login_ok(l, "ann", "ann-password-secret");
  generation_ = l.session->generation();
  const auto first_token = stored(id("alpha") + ":uuid-ann");

  // The keeper of the first sign-in waits at the gate; the same account signs in again, and the
  // keeper wakes as soon as the new refresh token is stored, before or after the new session.
  std::promise<void> gate;
  auto opened = gate.get_future().share();
  FakeClock clock;
  // Every sleep of the keeper blocks on the shared future until the test opens the gate, so the
  // keeper wakes only after the second sign-in has stored its token.
  clock.on_sleep = [opened](std::size_t) { opened.wait(); };
  auto shared = std::shared_ptr<KeeperClock>(&clock, [](KeeperClock*) {});
  auto keeping =
      asio::co_spawn(ioc_, token_keeper(services(l), generation_, shared), asio::use_future);
  auto second = asio::co_spawn(ioc_, sign_in(services(l), "ann", "ann-password-secret", ""),
                               asio::use_future);
  // Waits until the keyring entry holds a refresh token other than the first sign-in's.
  const bool replaced =
      ts::eventually([&] { return stored(id("alpha") + ":uuid-ann") != first_token; });
  gate.set_value();
  EXPECT_TRUE(replaced) << "the second sign-in never stored its refresh token";
  keeping.get();
  ASSERT_TRUE(std::holds_alternative<SignedIn>(second.get()));

  const auto new_token = stored(id("alpha") + ":uuid-ann");
  ASSERT_TRUE(new_token);
  // No Refresh request, whether sent by the old keeper or anyone else, carried the new sign-in's
  // refresh token.
  for (const auto& r : requests_to(ts::connect_path("Refresh"))) {
    EXPECT_NE(ts::parse_body<pb::RefreshRequest>(r)->refresh_token(), *new_token);
  }
  // The new session's token is still good.
  EXPECT_TRUE(run(l.core->renew_tokens(id("alpha"), *new_token)));
}

TEST_F(Keeper, NoSecretReachesTheLog) {
  // A ticket is set so that it, too, is a secret that must never appear in the log.
  auth_->set_machine_ticket("ticket-log-secret");
  log::CaptureScope capture("trace");
  Launcher first = start({alpha()});
  // The first login, sent without a code, fails on purpose so that the second-factor path is
  // logged as well.
  login(first, "bob", "bob-password-secret");
  login_ok(first, "bob", "bob-password-secret", "864209");
  Launcher second = restart(first);
  ASSERT_TRUE(run(restore_session(services(second))).status.signed_in);
  generation_ = second.session->generation();
  FakeClock clock;
  clock.on_sleep = [&](std::size_t pass) {
    // The sign-out on the second sleep lets the keeper make exactly one renewal before it stops.
    if (pass == 2) run(sign_out(services(second)));
  };
  keep(second, clock);
  // Two Refresh requests in all: one from the restore and one from the keeper's single pass.
  EXPECT_EQ(requests_to(ts::connect_path("Refresh")).size(), 2u);

  std::vector<std::string> secrets = auth_->secrets();
  secrets.push_back(first.core->client_token());
  // More than eight secrets shows the list really holds the passwords, the code and the issued
  // tokens, so the checks below are not vacuous.
  ASSERT_GT(secrets.size(), 8u);
  const auto records = capture.records();
  ASSERT_FALSE(records.empty());
  for (const auto& r : records) {
    for (const auto& secret : secrets) {
      EXPECT_THAT(r.message, ::testing::Not(HasSubstr(secret))) << r.target;
      // Structured fields are checked as well as the message text, because a secret could leak
      // through either.
      for (const auto& f : r.fields) EXPECT_THAT(f.value, ::testing::Not(HasSubstr(secret)));
    }
  }
}

}  // namespace
}  // namespace tessaron::core
