// The launcher-log report after a sign-in, a restore at the next start and a sign-out, with the
// real log file writer: none of the passwords, codes, tokens or tickets the test service handed
// out or accepted is in the bytes the service received.
#include <unistd.h>

#include <boost/asio/thread_pool.hpp>
#include <cstdlib>

#include "reports/integration/reports_fixture.hpp"
#include "tessaron/core/account/sign_in.hpp"
#include "tessaron/core/reports/reports.hpp"
#include "tessaron/testing/auth_service.hpp"
#include "tessaron/testing/private_session.hpp"

namespace tessaron::core {
namespace {

class LauncherLogSecrets : public ReportsFixture {
 protected:
  void SetUp() override {
    if (!ts::in_private_test_session()) GTEST_SKIP() << ts::kNeedsPrivateSession;
  }
  ~LauncherLogSecrets() override { pool_.join(); }

  boost::asio::thread_pool pool_{2};
};

TEST_F(LauncherLogSecrets, NoSecretOfTheSessionLeavesInTheReport) {
  ts::AuthService auth(service_, {0});
  // The endpoint id is this process's own: the credential store is shared by parallel tests.
  const std::string endpoint_id = "secrets-" + std::to_string(getpid());
  auth.add_account(
      {"ann", "ann-password-7f3c", "913406", "0f1e2d3c4b5a69788796a5b4c3d2e1f0", "Ann"});
  auth.set_machine_ticket("machine-ticket-5d2a");

  ::unsetenv("TESSARON_LOG");  // the launcher's default filter: debug for its own modules
  auto guard = log::init_logging(log_dir());
  ASSERT_TRUE(guard);

  struct Run {
    std::shared_ptr<CoreState> core;
    std::unique_ptr<SessionCell> session;
    AsyncMutex sign_in_lock;
    AsyncMutex credentials_lock;
  };
  const auto start = [&](std::optional<SelectedAccount> selected) {
    ClientConfig config;
    config.endpoints = {{endpoint_id, service_.base_url(0)}};
    config.install_dir = temp_.path() / "games";
    config.trusted_public_keys_hex = {kTrustedKeyHex};
    config.selected_account = std::move(selected);
    HttpClientSettings http;
    http.getenv = [](const char*) { return std::optional<std::string>(); };
    auto launcher = std::make_unique<Run>();
    launcher->core = CoreState::create(ioc_.get_executor(), temp_.path(), temp_.path(),
                                       std::move(config), {std::move(http), {}})
                         .value();
    launcher->session = std::make_unique<SessionCell>(launcher->core->transport());
    return launcher;
  };
  const auto services = [&](Run& run) {
    return AccountServices{run.core, run.session.get(), &run.sign_in_lock, &run.credentials_lock,
                           pool_.get_executor()};
  };

  auto first = start(std::nullopt);
  auto signed_in = run(sign_in(services(*first), "ann", "ann-password-7f3c", "913406"));
  ASSERT_TRUE(std::holds_alternative<SignedIn>(signed_in))
      << std::get<LoginError>(signed_in).message;
  auto second = start(first->core->config().config_snapshot()->selected_account);
  ASSERT_TRUE(run(restore_session(services(*second))).status.signed_in);
  run(sign_out(services(*second)));
  guard.reset();  // writes out every queued line

  // Signed out: the report goes without a bearer.
  ASSERT_TRUE(run(send_launcher_log(*second->core, log_dir())));
  const auto received = reports_->launcher_logs();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_NE(received[0].log.find("signed in as Ann"), std::string::npos) << received[0].log;
  EXPECT_NE(received[0].log.find("session restored for Ann"), std::string::npos);
  const auto secrets = auth.secrets();
  EXPECT_GE(secrets.size(), 7u) << "password, code, ticket, tokens of both runs";
  for (const std::string& secret : secrets) {
    EXPECT_EQ(received[0].body.find(secret), std::string::npos) << secret;
  }
}

}  // namespace
}  // namespace tessaron::core
