// The machine check with the real identity provider against the test service, which accepts a
// report only when its signature verifies over the signed bytes it rebuilds itself.
#include "tessaron/testing/machine_check.hpp"

#include <gmock/gmock.h>

#include <boost/asio/thread_pool.hpp>
#include <set>

#include "service/integration/transport_fixture.hpp"
#include "tessaron/core/identity/machine_identity.hpp"
#include "tessaron/core/service/secrets.hpp"
#include "tessaron/testing/private_session.hpp"
#include "tessaron/testing/swtpm.hpp"
#include "tessaron/testing/temp_dir.hpp"
#include "tessaron/testing/test_signer.hpp"

namespace tessaron::core {
namespace {

// make_state passes this string as the client's hwid salt, and expected_signals parses it into the
// SignalKey. The client's digests and the ones the test recomputes are therefore keyed alike, and
// the signal equality checks depend on that.
constexpr const char* kCheckSalt = "8f1e2d3c4b5a69788796a5b4c3d2e1f00f1e2d3c4b5a69788796a5b4c3d2e1f0";

// Runs the client against the fixture's test service, whose checker accepts a machine report only
// if its signature verifies; each test builds its CoreState after adjusting places_.
class MachineCheck : public TransportFixture {
 protected:
  void SetUp() override {
    if (!ts::in_private_test_session()) GTEST_SKIP() << ts::kNeedsPrivateSession;
    places_.home = home_.path();
    // A keyring account of its own per test process, so parallel runs never share a software seed;
    // TearDown deletes it.
    places_.keyring_account = "test-" + std::to_string(::getpid()) + "-check-machine";
    // A device path that does not exist, so the TPM never answers and the software key is used
    // unless a test points tcti at a simulator first.
    places_.tcti = "device:/nonexistent/tpmrm0";
    // Installed in SetUp so the checker is serving before any test makes a state.
    checker_.install(service_, service_.add_endpoint());
  }
  void TearDown() override {
    if (!ts::in_private_test_session()) return;
    if (auto entry = KeyringEntry::open(places_.keyring_account)) (void)keyring_delete(*entry);
  }
  // Joins the pool so identity jobs still running on it finish before the fixture's members go
  // away.
  ~MachineCheck() override { pool_.join(); }

  std::shared_ptr<CoreState> make_state() {
    ClientConfig config;
    config.endpoints = {{"main", service_.base_url(0)}};
    config.server_public_key_hex = signer_.public_hex();
    config.hwid_salt_hex = kCheckSalt;
    CoreState::Options options;
    options.http.extra_roots_pem = ca_.ca_pem();
    // No environment variable reaches the HTTP client's options, so the host's environment cannot
    // change how it connects.
    options.http.getenv = [](const char*) { return std::optional<std::string>(); };
    // The real provider, whose jobs read places_ as it stands now; a test that changes
    // places_.tcti must do so before calling this.
    options.identity = std::make_shared<DeviceIdentityProvider>(
        pool_.get_executor(), IdentityJobs::for_this_machine(places_));
    auto state = CoreState::create(ioc_.get_executor(), home_.path(), home_.path(),
                                   std::move(config), std::move(options));
    // EXPECT and value_or rather than ASSERT, since ASSERT cannot be used where a value is
    // returned; a failed create yields nullptr.
    EXPECT_TRUE(state);
    return state.value_or(nullptr);
  }

  // The digests this machine's facts must give, with the key's own signal.
  static std::multiset<std::pair<int, std::string>> expected_signals(const std::string& der) {
    // Recomputes what the report should carry: each signal collected from the root folder,
    // digested with the check salt, plus a kind-1 signal over the lower-case hex text of the
    // report's public key, e.g. 88 hex characters for a 44-byte key.
    const SignalKey key = *parse_signal_key(kCheckSalt);
    std::multiset<std::pair<int, std::string>> out;
    for (const auto& s : digest_signals(collect_signals("/").signals, key)) {
      out.emplace(s.kind, std::string(s.digest.begin(), s.digest.end()));
    }
    std::string der_hex;
    for (unsigned char c : der) {
      static constexpr char kDigits[] = "0123456789abcdef";
      der_hex.push_back(kDigits[c >> 4]);
      der_hex.push_back(kDigits[c & 15]);
    }
    const auto digest = signal_digest(
        key, 1, std::span(reinterpret_cast<const std::uint8_t*>(der_hex.data()), der_hex.size()));
    out.emplace(1, std::string(digest.begin(), digest.end()));
    return out;
  }

  // Multisets of (kind, digest) pairs make the comparison ignore order while still counting
  // duplicates.
  static std::multiset<std::pair<int, std::string>> signals_of(
      const tessaron::machine::v1::MachineReport& report) {
    std::multiset<std::pair<int, std::string>> out;
    for (const auto& s : report.signals()) out.emplace(s.kind(), s.digest());
    return out;
  }

  ts::TempDir home_;
  ts::TestSigner signer_;
  ts::MachineCheckService checker_;
  MachineKeyPlaces places_;
  asio::thread_pool pool_{4};
};

TEST_F(MachineCheck, SendsThisMachinesSignedReportWithTheSoftwareKey) {
  auto state = make_state();
  ASSERT_TRUE(run(state->check_machine()));
  EXPECT_EQ(state->transport().machine_ticket(), "ticket-1");
  ASSERT_TRUE(run(state->check_machine()));
  EXPECT_EQ(state->transport().machine_ticket(), "ticket-2");
  EXPECT_THAT(checker_.refusals(), ::testing::IsEmpty());

  const auto reports = checker_.accepted();
  ASSERT_EQ(reports.size(), 2u);
  const auto& report = reports[0];
  EXPECT_EQ(report.schema_version(), 1u);
  EXPECT_EQ(report.platform(), tessaron::api::v1::PLATFORM_LINUX);
  EXPECT_EQ(report.os(), "linux");
  EXPECT_EQ(report.launcher_version(), "2.0.4");
  // 44 bytes is the software key's DER public key, against the TPM key's 91 in the test below.
  EXPECT_EQ(report.public_key().size(), 44u);
  EXPECT_THAT(report.flags(),
              ::testing::Contains(tessaron::machine::v1::MACHINE_FLAG_SOFTWARE_KEY));
  EXPECT_EQ(signals_of(report), expected_signals(report.public_key()));
  // One identity for the run: the second report differs in its nonce and time only.
  EXPECT_EQ(signals_of(reports[1]), signals_of(report));
  EXPECT_NE(reports[1].nonce(), report.nonce());
  EXPECT_EQ(reports[1].public_key(), report.public_key());
}

TEST_F(MachineCheck, SendsAReportSignedByTheTpmKey) {
  ts::SwTpm tpm;
  const auto error = tpm.start();
  ASSERT_EQ(error, std::nullopt) << *error;
  // Must be set before make_state, which hands places_ to the identity jobs.
  places_.tcti = tpm.tcti();
  auto state = make_state();
  ASSERT_TRUE(run(state->check_machine()));
  EXPECT_EQ(state->transport().machine_ticket(), "ticket-1");
  const auto reports = checker_.accepted();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].public_key().size(), 91u);
  EXPECT_THAT(
      reports[0].flags(),
      ::testing::Not(::testing::Contains(tessaron::machine::v1::MACHINE_FLAG_SOFTWARE_KEY)));
  EXPECT_EQ(signals_of(reports[0]), expected_signals(reports[0].public_key()));
}

}  // namespace
}  // namespace tessaron::core
