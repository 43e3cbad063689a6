/*
 * Tests the machine identity pieces: keyed digests of collected signals, the canonical bytes a
 * report signature covers, assembling an identity from signals and an opened key, building a
 * signed or unsigned report, and the DeviceIdentityProvider that runs the blocking jobs on a
 * thread pool under time limits. FakeKey records the bytes it was asked to sign, and StalledKey
 * blocks on a Gate that the test opens. IdentityProviderTest spawns coroutines on its io_context
 * with use_future, then runs and restarts the context for each batch, while the jobs run on a
 * separate four-thread pool. Its atomic counters record how often each job ran, and its destructor
 * opens the gate before joining the pool so that stalled jobs can end.
 */
#include "tessaron/core/identity/machine_identity.hpp"

#include <gmock/gmock.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <future>
#include <thread>

#include "tessaron/core/base/blocking_job.hpp"
#include "tessaron/testing/machine_check.hpp"
#include "tessaron/testing/temp_dir.hpp"
#include "tessaron/testing/test_signer.hpp"

namespace tessaron::core {
namespace {

namespace asio = boost::asio;
namespace ts = ::tessaron::testing;
namespace pbm = ::tessaron::machine::v1;
using ::testing::ElementsAre;
using namespace std::chrono_literals;

// Key bytes 0, 1, 2 and on up to the key's size, the key named in the digest test's comment.
SignalKey counting_key() {
  SignalKey key;
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(i);
  return key;
}

// Lower-case hex, high nibble first: bytes {0x0e, 0xa5} give "0ea5".
std::string hex(const proto::Bytes& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (auto b : bytes) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 15]);
  }
  return out;
}

proto::Bytes bytes_of(std::string_view text) {
  return proto::Bytes(text.begin(), text.end());
}

// A key that signs with a fixed answer (or fails) and remembers what it was asked to sign.
class FakeKey final : public MachineKey {
 public:
  // Defaults to a 44-byte public key; fake_key picks 91 bytes for a TPM key and 44 for a software
  // one, the sizes the real keys have in the integration tests.
  explicit FakeKey(std::optional<KeyBytes> signature, KeyBytes der = KeyBytes(44, 0x44))
      : signature_(std::move(signature)), der_(std::move(der)) {}
  KeyBytes public_key_der() const override { return der_; }
  std::optional<KeyBytes> sign(std::span<const std::uint8_t> message) const override {
    // Mutable so the const sign can record the exact bytes it was given, which a test compares
    // with canonical_report_bytes.
    signed_.assign(message.begin(), message.end());
    return signature_;
  }
  mutable KeyBytes signed_;

 private:
  std::optional<KeyBytes> signature_;
  KeyBytes der_;
};

// Signs with {1, 2, 3} unless given another signature, or nullopt to make signing fail.
OpenedMachineKey fake_key(bool is_tpm, std::optional<KeyBytes> signature = KeyBytes{1, 2, 3}) {
  return OpenedMachineKey{
      std::make_unique<FakeKey>(std::move(signature), KeyBytes(is_tpm ? 91 : 44, 0x44)), is_tpm};
}

TEST(SignalDigest, IsTheFirstHalfOfKeyedBlake3OverKindZeroAndValue) {
  // b3sum --keyed over 02 00 00 00 00 "ABCD1234" with the key 00 01 .. 1f.
  const SignalKey key = counting_key();
  // The kind is part of the hashed input: the same value under kind 2 and kind 1 gives different
  // digests.
  EXPECT_EQ(hex(signal_digest(key, 2, bytes_of("ABCD1234"))), "e715957f8a5b7b6b817373a456974b90");
  EXPECT_EQ(hex(signal_digest(key, 1, bytes_of("ABCD1234"))), "f69348ba9901909d4c54a67b44da6335");
  // Flipping only the last bit of the key must change the digest.
  SignalKey other = key;
  other[31] ^= 1;
  EXPECT_NE(signal_digest(other, 2, bytes_of("ABCD1234")),
            signal_digest(key, 2, bytes_of("ABCD1234")));

  // digest_signals keeps the input order and carries the third field, 100 here, through unchanged.
  const auto digested = digest_signals({{"ABCD1234", 2, 100}, {"ABCD1234", 1, 100}}, key);
  ASSERT_EQ(digested.size(), 2u);
  EXPECT_EQ(digested[0], (proto::Signal{2, signal_digest(key, 2, bytes_of("ABCD1234")), 100}));
  EXPECT_EQ(digested[1].kind, 1);
}

TEST(CanonicalReportBytes, GoldenBytesOfAnEmptyAndAFullReport) {
  proto::MachineReport empty;
  empty.schema_version = 1;
  empty.platform = Platform::PLATFORM_LINUX;
  empty.timestamp_unix_nanos = 0x0102030405060708;
  empty.os = "linux";  // not covered
  empty.launcher_version = "2.0.4";
  EXPECT_EQ(hex(canonical_report_bytes(empty)),
            "7465737361726f6e2e6d616368696e652e763100"  // "tessaron.machine.v1" and 00
            "01000000"                                  // schema
            "00000000"                                  // no signals
            "00000000"                                  // no flags
            "04000000"                                  // platform
            "0807060504030201"                          // timestamp
            "00000000");                                // empty nonce
  // Worked size: 20 bytes of tag with its terminating zero, four 4-byte fields, an 8-byte
  // timestamp and a 4-byte nonce length make 20 + 16 + 8 + 4 = 48.
  EXPECT_EQ(canonical_report_bytes(empty).size(), 48u);

  proto::MachineReport full = empty;
  // Each signal is written as kind, digest length and digest bytes, so its third field (100 and 7)
  // is not signed; after their count, flags keep their given order, 6 before 3.
  full.signals = {{1, proto::Bytes(16, 0xaa), 100}, {14, {0x01, 0x02}, 7}};
  full.flags = {6, 3};
  full.nonce = bytes_of("n0nce");
  full.public_key = {9, 9};  // not covered
  full.signature = {8, 8};   // not covered
  EXPECT_EQ(hex(canonical_report_bytes(full)),
            "7465737361726f6e2e6d616368696e652e763100"
            "01000000"
            "02000000"
            "01000000"
            "10000000"
            "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"
            "0e000000"
            "02000000"
            "0102"
            "02000000"
            "06000000"
            "03000000"
            "04000000"
            "0807060504030201"
            "05000000"
            "6e306e6365");
}

// The table shows the flag rules: 3 comes with a software key, 6 when collection timed out or no
// key was opened, and never twice; the key adds one signal to those collected.
TEST(AssembleIdentity, AddsTheKeySignalAndTheFlagsOfWhatWasMissing) {
  const SignalKey key = counting_key();
  const CollectedSignals two{{{"UUIDAAAA", 2, 100}, {"HOSTNAME", 14, 100}}, {}};
  const struct {
    std::string name;
    std::optional<CollectedSignals> collected;
    bool with_key;
    bool tpm;
    std::vector<std::uint32_t> flags;
    std::size_t signals;
  } cases[] = {
      {"collection timed out, software key", std::nullopt, true, false, {6, 3}, 1},
      {"collection timed out, TPM key", std::nullopt, true, true, {6}, 1},
      {"two signals and the key make three", two, true, false, {3}, 3},
      {"two signals, no key", two, false, false, {6}, 2},
      {"flag 6 is not raised twice",
       CollectedSignals{{{"UUIDAAAA", 2, 100}}, {6}},
       true,
       false,
       {6, 3},
       2},
      {"collected flags come first", CollectedSignals{{}, {1, 4}}, false, false, {1, 4, 6}, 0},
  };
  for (const auto& c : cases) {
    auto identity = assemble_identity(
        c.collected, c.with_key ? std::optional(fake_key(c.tpm)) : std::nullopt, key);
    EXPECT_EQ(identity->flags, c.flags) << c.name;
    EXPECT_EQ(identity->signals.size(), c.signals) << c.name;
    EXPECT_EQ(identity->os, "linux");
    EXPECT_EQ(identity->key != nullptr, c.with_key) << c.name;
    EXPECT_EQ(identity->key_is_tpm, c.with_key && c.tpm) << c.name;
  }

  // Ordered by kind, then digest; the key's signal is the digest of its public key in hex.
  auto identity = assemble_identity(two, fake_key(false), key);
  // The fake software key's DER is 44 bytes of 0x44, so its hex text is 88 '4' characters, the
  // value the kind-1 signal digests.
  const std::string der_hex(88, '4');
  ASSERT_EQ(identity->signals.size(), 3u);
  // The key signal sorts first because its kind, 1, is the lowest, and it carries 100 in its third
  // field.
  EXPECT_EQ(identity->signals[0],
            (proto::Signal{1, signal_digest(key, 1, bytes_of(der_hex)), 100}));
  EXPECT_EQ(identity->signals[1].kind, 2);
  EXPECT_EQ(identity->signals[2].kind, 14);
  const CollectedSignals same_kind{{{"DISKAAAA", 7, 100}, {"DISKBBBB", 7, 100}}, {}};
  auto disks = assemble_identity(same_kind, std::nullopt, key);
  // Two signals of the same kind fall back to ordering by digest.
  EXPECT_LT(disks->signals[0].digest, disks->signals[1].digest);
}

TEST(BuildMachineReport, SignsTheCanonicalBytesOrGoesOutUnsigned) {
  const SignalKey key = counting_key();
  const CollectedSignals two{{{"UUIDAAAA", 2, 100}, {"HOSTNAME", 14, 100}}, {}};
  auto identity = assemble_identity(two, fake_key(true, KeyBytes{0x30, 0x01}), key);
  const auto report = build_machine_report(*identity, bytes_of("nonce-1"), "2.0.4");
  EXPECT_EQ(report.schema_version, 1u);
  EXPECT_EQ(report.signals, identity->signals);
  // No flags: a TPM key opened and the collection returned signals.
  EXPECT_TRUE(report.flags.empty());
  EXPECT_EQ(report.platform, Platform::PLATFORM_LINUX);
  EXPECT_EQ(report.os, "linux");
  EXPECT_EQ(report.launcher_version, "2.0.4");
  EXPECT_EQ(report.nonce, bytes_of("nonce-1"));
  // The timestamp is read from the clock at build time, so the test only checks that it is above a
  // fixed lower bound.
  EXPECT_GT(report.timestamp_unix_nanos, 1'600'000'000'000'000'000u);
  EXPECT_EQ(report.public_key, KeyBytes(91, 0x44));
  EXPECT_EQ(report.signature, (KeyBytes{0x30, 0x01}));
  // The fake key must have been handed exactly the canonical bytes of the report as sent, with the
  // signature left aside.
  proto::MachineReport unsigned_copy = report;
  unsigned_copy.signature.clear();
  EXPECT_EQ(static_cast<const FakeKey&>(*identity->key).signed_,
            canonical_report_bytes(unsigned_copy));

  // For a software key whose signing fails, the report drops both the key and the signature but
  // keeps flag 3.
  auto failing = assemble_identity(two, fake_key(false, std::nullopt), key);
  const auto refused = build_machine_report(*failing, bytes_of("n"), "2.0.4");
  EXPECT_TRUE(refused.public_key.empty());
  EXPECT_TRUE(refused.signature.empty());
  EXPECT_EQ(refused.flags, (std::vector<std::int32_t>{3}));

  auto keyless = assemble_identity(two, std::nullopt, key);
  const auto bare = build_machine_report(*keyless, bytes_of("n"), "2.0.4");
  EXPECT_TRUE(bare.public_key.empty());
  EXPECT_TRUE(bare.signature.empty());
}

// A real software key from a fixed seed, so the signature can be checked end to end.
TEST(BuildMachineReport, ASoftwareKeysReportVerifiesAfterTheWire) {
  MachineKeySeed seed{};
  seed.fill(0x5a);
  auto identity = assemble_identity(
      CollectedSignals{{{"UUIDAAAA", 2, 100}}, {4}},
      OpenedMachineKey{std::make_unique<SoftwareMachineKey>(seed), false}, counting_key());
  const auto report = build_machine_report(*identity, bytes_of("challenge"), "2.0.4");
  // Encoded by our codec, decoded by libprotobuf, checked by the service's own rebuilding of
  // the signed bytes and OpenSSL.
  const proto::Bytes wire = proto::encode_machine_report_fields(report);
  pbm::MachineReport decoded;
  ASSERT_TRUE(decoded.ParseFromArray(wire.data(), static_cast<int>(wire.size())));
  const proto::Bytes signed_bytes = canonical_report_bytes(report);
  EXPECT_EQ(ts::machine_report_signed_bytes(decoded),
            std::string(signed_bytes.begin(), signed_bytes.end()));
  EXPECT_TRUE(ts::verify_machine_signature(
      decoded.public_key(), ts::machine_report_signed_bytes(decoded), decoded.signature()));
  // The nonce is part of the signed bytes, so changing it after decoding must break verification.
  decoded.set_nonce("other");
  EXPECT_FALSE(ts::verify_machine_signature(
      decoded.public_key(), ts::machine_report_signed_bytes(decoded), decoded.signature()));
}

// A gate a stalled job waits behind until the test opens it.
class Gate {
 public:
  void wait() { opened_.wait(); }
  void open() {
    // The exchange lets open run more than once without setting the promise twice, which would
    // throw. This happens when a test opens the gate and the fixture's destructor opens it again.
    if (!done_.exchange(true)) promise_.set_value();
  }

 private:
  std::promise<void> promise_;
  // A shared future, so any number of stalled jobs can wait on the one promise.
  std::shared_future<void> opened_ = promise_.get_future().share();
  std::atomic<bool> done_{false};
};

class IdentityProviderTest : public ::testing::Test {
 protected:
  // Opens the gate before joining; otherwise jobs still stalled behind it would keep the pool's
  // join waiting forever.
  ~IdentityProviderTest() override {
    gate_.open();
    pool_.join();
  }

  // An empty salt leaves the provider without a signal key, which the first test uses to turn
  // identity building off.
  std::shared_ptr<CoreState> make_state(IdentityJobs jobs, std::string salt) {
    ClientConfig config;
    config.server_public_key_hex = signer_.public_hex();
    config.hwid_salt_hex = std::move(salt);
    CoreState::Options options;
    options.identity =
        std::make_shared<DeviceIdentityProvider>(pool_.get_executor(), std::move(jobs));
    auto state = CoreState::create(ioc_.get_executor(), temp_.path(), temp_.path(),
                                   std::move(config), std::move(options));
    EXPECT_TRUE(state);
    return state.value_or(nullptr);
  }

  // Spawns every caller before running the context, so they all ask for the identity at once; the
  // context is then restarted so the next batch can run it again.
  std::vector<std::shared_ptr<const MachineIdentity>> identities(CoreState& state, int callers) {
    std::vector<std::future<std::shared_ptr<const MachineIdentity>>> futures;
    for (int i = 0; i < callers; ++i) {
      futures.push_back(asio::co_spawn(ioc_, state.machine_identity(), asio::use_future));
    }
    ioc_.run();
    ioc_.restart();
    std::vector<std::shared_ptr<const MachineIdentity>> out;
    for (auto& f : futures) out.push_back(f.get());
    return out;
  }

  proto::MachineReport report_of(CoreState& state,
                                 std::shared_ptr<const MachineIdentity> identity) {
    auto report = asio::co_spawn(
        ioc_, state.identity_provider().build_machine_report(std::move(identity), {1}, "2.0.4"),
        asio::use_future);
    ioc_.run();
    ioc_.restart();
    return report.get();
  }

  // Each job counts its runs in an atomic counter, since the jobs run on pool threads; the key job
  // opens a TPM fake and the software job a software fake.
  IdentityJobs counting_jobs() {
    IdentityJobs jobs;
    jobs.collect_signals = [this] {
      ++collections_;
      return CollectedSignals{{{"UUIDAAAA", 2, 100}, {"HOSTNAME", 14, 100}}, {}};
    };
    jobs.open_machine_key = [this](const std::atomic<bool>&) -> std::optional<OpenedMachineKey> {
      ++key_opens_;
      return fake_key(true);
    };
    jobs.open_software_machine_key = [this]() -> std::optional<OpenedMachineKey> {
      ++software_opens_;
      return fake_key(false);
    };
    return jobs;
  }

  // Parses to the same key counting_key builds, so tests can recompute the provider's digests with
  // counting_key.
  static constexpr const char* kSalt =
      "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";
  asio::io_context ioc_;
  asio::thread_pool pool_{4};
  ts::TempDir temp_;
  ts::TestSigner signer_;
  Gate gate_;
  std::atomic<int> collections_{0}, key_opens_{0}, software_opens_{0};
};

TEST_F(IdentityProviderTest, BuildsOnceForConcurrentCallersAndNotAtAllWithoutSignalKey) {
  auto off = make_state(counting_jobs(), "");
  // With no signal key, every caller gets null and no job runs.
  for (const auto& identity : identities(*off, 2)) EXPECT_EQ(identity, nullptr);
  EXPECT_EQ(collections_ + key_opens_ + software_opens_, 0);

  auto state = make_state(counting_jobs(), kSalt);
  const auto all = identities(*state, 5);
  const auto again = identities(*state, 1);
  // Six callers over two batches, yet the signals were collected once and the key opened once,
  // with no fallback to software.
  EXPECT_EQ(collections_, 1);
  EXPECT_EQ(key_opens_, 1);
  EXPECT_EQ(software_opens_, 0);
  for (const auto& identity : all) EXPECT_EQ(identity, all[0]);
  EXPECT_EQ(again[0], all[0]);
  const auto& device = dynamic_cast<const DeviceIdentity&>(*all[0]);
  EXPECT_TRUE(device.key_is_tpm);
  EXPECT_TRUE(device.flags.empty());
  ASSERT_EQ(device.signals.size(), 3u);
  // The digests are keyed by the configured signal key.
  EXPECT_EQ(device.signals[1],
            (proto::Signal{2, signal_digest(counting_key(), 2, bytes_of("UUIDAAAA")), 100}));
}

TEST_F(IdentityProviderTest, StalledJobsAreGivenUpAndTheSoftwareKeyTakesOver) {
  std::promise<bool> abandoned_seen;
  IdentityJobs jobs = counting_jobs();
  // Limits short enough that both jobs, stalled behind the gate, are given up on.
  jobs.collect_limit = 20ms;
  jobs.key_limit = 20ms;
  jobs.collect_signals = [this] {
    gate_.wait();
    return CollectedSignals{{{"UUIDAAAA", 2, 100}}, {}};
  };
  jobs.open_machine_key = [this, &abandoned_seen](const std::atomic<bool>& abandoned) {
    gate_.wait();
    abandoned_seen.set_value(abandoned.load());
    return std::optional(fake_key(true));
  };
  auto state = make_state(std::move(jobs), kSalt);

  const auto first = identities(*state, 2);
  const auto& device = dynamic_cast<const DeviceIdentity&>(*first[0]);
  // Flag 6 is for the collection that timed out and flag 3 for the software key that replaced the
  // TPM job; the only signal is the key's.
  EXPECT_THAT(device.flags, ElementsAre(6, 3));
  ASSERT_EQ(device.signals.size(), 1u);
  EXPECT_EQ(device.signals[0].kind, 1);
  EXPECT_FALSE(device.key_is_tpm);
  EXPECT_EQ(software_opens_, 1);

  // The given-up jobs finish later; their results change nothing, and the key job was told.
  gate_.open();
  // The TPM job, released after its limit had passed, sees its abandoned flag set.
  EXPECT_TRUE(abandoned_seen.get_future().get());
  // The late results neither rebuild the identity nor open the software key a second time.
  EXPECT_EQ(identities(*state, 1)[0], first[0]);
  EXPECT_EQ(software_opens_, 1);
}

TEST_F(IdentityProviderTest, AFailedKeyJobFallsBackAndAFailedFallbackLeavesNoKey) {
  IdentityJobs jobs = counting_jobs();
  // Both key jobs throw; the provider treats each throw as a failed job.
  jobs.open_machine_key = [](const std::atomic<bool>&) -> std::optional<OpenedMachineKey> {
    throw std::runtime_error("tpm exploded");
  };
  jobs.open_software_machine_key = []() -> std::optional<OpenedMachineKey> {
    throw std::runtime_error("no store");
  };
  auto state = make_state(std::move(jobs), kSalt);
  const auto identity = identities(*state, 1)[0];
  const auto& device = dynamic_cast<const DeviceIdentity&>(*identity);
  EXPECT_EQ(device.key, nullptr);
  EXPECT_THAT(device.flags, ElementsAre(6));  // two signals, no key
  const auto report = report_of(*state, identity);
  EXPECT_TRUE(report.signature.empty());
}

// A key whose device stops answering: sign() waits behind the gate.
class StalledKey final : public MachineKey {
 public:
  // Holds only a reference, so the gate must outlive the key; the fixture's gate lives until after
  // its destructor has joined the pool.
  explicit StalledKey(Gate& gate) : gate_(gate) {}
  KeyBytes public_key_der() const override { return KeyBytes(91, 0x44); }
  std::optional<KeyBytes> sign(std::span<const std::uint8_t>) const override {
    gate_.wait();
    return KeyBytes{9};
  }

 private:
  Gate& gate_;
};

TEST_F(IdentityProviderTest, ASignatureThatDoesNotComeInTimeLeavesTheReportUnsigned) {
  IdentityJobs jobs = counting_jobs();
  jobs.open_machine_key = [this](const std::atomic<bool>&) -> std::optional<OpenedMachineKey> {
    return OpenedMachineKey{std::make_unique<StalledKey>(gate_), true};
  };
  // Each signing attempt is given up after 50 ms, and the report is then sent without key or
  // signature.
  jobs.sign_limit = std::chrono::milliseconds(50);
  auto state = make_state(std::move(jobs), kSalt);
  const auto identity = identities(*state, 1)[0];
  // Three reports at once, as many as the runtime has threads: none of them waits on the key
  // on the runtime's thread, and each goes out unsigned.
  std::vector<std::future<proto::MachineReport>> reports;
  for (int i = 0; i < 3; ++i) {
    reports.push_back(asio::co_spawn(
        ioc_, state->identity_provider().build_machine_report(identity, {1}, "2.0.4"),
        asio::use_future));
  }
  ioc_.run();
  ioc_.restart();
  for (auto& f : reports) {
    const proto::MachineReport report = f.get();
    EXPECT_TRUE(report.public_key.empty());
    EXPECT_TRUE(report.signature.empty());
    // An unsigned report still carries the nonce it was given.
    EXPECT_EQ(report.nonce, proto::Bytes{1});
  }
}

// run_blocking gives the job's value, or nullopt when the optional limit passes first or the job
// throws.
TEST(RunBlocking, GivesTheResultOrNoneWhenTheLimitPassesFirst) {
  asio::io_context ioc;
  asio::thread_pool pool(2);
  Gate gate;
  std::function<int()> quick = [] { return 7; };
  // Stays blocked behind the gate until well after its 10 ms limit has run out.
  std::function<int()> stalled = [&gate] {
    gate.wait();
    return 8;
  };
  std::function<int()> throwing = []() -> int { throw std::runtime_error("x"); };
  auto quick_result =
      asio::co_spawn(ioc, run_blocking(pool.get_executor(), quick), asio::use_future);
  auto stalled_result = asio::co_spawn(
      ioc, run_blocking(pool.get_executor(), stalled, std::optional(10ms)), asio::use_future);
  auto throwing_result = asio::co_spawn(
      ioc, run_blocking(pool.get_executor(), throwing, std::optional(10s)), asio::use_future);
  ioc.run();
  EXPECT_EQ(quick_result.get(), 7);
  EXPECT_EQ(stalled_result.get(), std::nullopt);
  EXPECT_EQ(throwing_result.get(), std::nullopt);
  // Released only after the results are read; the pool is then joined so the stalled job finishes
  // before the gate goes away.
  gate.open();
  pool.join();
}

}  // namespace
}  // namespace tessaron::core
