// The software machine key's seed against the real Secret Service (gnome-keyring) of the
// private session that scripts/with-test-env starts, and a home folder of the test's own.
#include <gmock/gmock.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <latch>
#include <thread>

#include "tessaron/core/base/log.hpp"
#include "tessaron/core/identity/machine_key.hpp"
#include "tessaron/core/service/secrets.hpp"
#include "tessaron/testing/private_session.hpp"
#include "tessaron/testing/temp_dir.hpp"

namespace tessaron::core {
namespace {

namespace fs = std::filesystem;
namespace ts = ::tessaron::testing;

// Two distinct 64-digit hex seeds, so each test can tell which store a loaded key came from.
const std::string kSeedA = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";
const std::string kSeedB = "ffeeddccbbaa99887766554433221100ffeeddccbbaa99887766554433221100";

// True only for exactly 64 lower-case hex digits, the form a fresh or written-back seed is
// expected to take.
bool is_hex64(const std::string& text) {
  return text.size() == 64 && text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

class SoftwareKeyStores : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!ts::in_private_test_session()) GTEST_SKIP() << ts::kNeedsPrivateSession;
    // An entry of its own per test process, so parallel tests never share one.
    places_.keyring_account = "test-" + std::to_string(::getpid()) + "-machine-key";
    places_.home = home_.path();
    places_.tcti = "device:/nonexistent/tpmrm0";
  }
  void TearDown() override {
    if (!ts::in_private_test_session()) return;
    if (auto entry = KeyringEntry::open(places_.keyring_account)) (void)keyring_delete(*entry);
  }

  // Plants raw text, valid or not, in the keyring entry; the test stops if the write fails.
  void store(const std::string& text) {
    ASSERT_TRUE(KeyringEntry::open(places_.keyring_account)->set_password(text));
  }
  std::optional<std::string> stored() {
    // Flattens the lookup's two levels of absence into one, giving nullopt whether the read itself
    // fails or finds no value.
    auto got = keyring_get(*KeyringEntry::open(places_.keyring_account));
    return got ? *got : std::nullopt;
  }
  fs::path file() const { return home_.path() / ".tessaron-machine"; }
  std::string file_text() const { return ts::read_file(file()); }
  // The public key a given seed yields, the reference every loaded key is compared with.
  KeyBytes key_of(const std::string& seed_hex) const {
    return SoftwareMachineKey(*decode_seed_hex(seed_hex)).public_key_der();
  }

  ts::TempDir home_;
  MachineKeyPlaces places_;
};

// Upper case and surrounding whitespace in the keyring are accepted; the keyring's seed A beats
// the file's seed B and is written back to both stores in lower case.
TEST_F(SoftwareKeyStores, TheCredentialStoresSeedWinsAndReplacesTheFiles) {
  std::string upper = kSeedA;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  store("  " + upper + "\n");
  ts::write_file(file(), kSeedB);

  const auto key = load_software_machine_key(places_);
  ASSERT_TRUE(key);
  EXPECT_EQ(key->public_key_der(), key_of(kSeedA));
  EXPECT_EQ(stored(), kSeedA);  // written back in its plain lower-case form
  EXPECT_EQ(file_text(), kSeedA);
}

TEST_F(SoftwareKeyStores, ASeedInTheFileAloneIsCopiedToTheCredentialStore) {
  // Whitespace and line breaks around the seed in the file are trimmed before use.
  ts::write_file(file(), "\n  " + kSeedB + " \r\n");
  const auto key = load_software_machine_key(places_);
  EXPECT_EQ(key->public_key_der(), key_of(kSeedB));
  EXPECT_EQ(stored(), kSeedB);
  EXPECT_EQ(file_text(), kSeedB);
  // The rewritten file must be readable and writable by its owner only.
  struct stat st {};
  ASSERT_EQ(::lstat(file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(SoftwareKeyStores, WithNoSeedAFreshOneGoesToBothAndIsFoundNextTime) {
  const auto first = load_software_machine_key(places_);
  const auto seed = stored();
  ASSERT_TRUE(seed);
  EXPECT_TRUE(is_hex64(*seed));
  EXPECT_EQ(file_text(), *seed);
  EXPECT_EQ(first->public_key_der(), key_of(*seed));

  // With the file gone, the next load finds the seed in the keyring alone and writes the file
  // again.
  fs::remove(file());
  EXPECT_EQ(load_software_machine_key(places_)->public_key_der(), first->public_key_der());
  EXPECT_EQ(file_text(), *seed);
}

TEST_F(SoftwareKeyStores, InvalidStoredValuesAreReplacedByOneFreshSeed) {
  // 62 digits, too short to be a seed.
  store(kSeedA.substr(0, 62));
  ts::write_file(file(), kSeedB + "00");  // 66 digits: no seed (nor a protected form we read)
  const auto key = load_software_machine_key(places_);
  const auto seed = stored();
  ASSERT_TRUE(seed);
  EXPECT_TRUE(is_hex64(*seed));
  EXPECT_NE(*seed, kSeedA);
  EXPECT_NE(*seed, kSeedB);
  EXPECT_EQ(file_text(), *seed);
  EXPECT_EQ(key->public_key_der(), key_of(*seed));
}

TEST_F(SoftwareKeyStores, TheFileIsReplacedNotWrittenThroughALink) {
  const fs::path elsewhere = home_.path() / "elsewhere";
  ts::write_file(elsewhere, "not a seed");
  // The seed's path is a symbolic link to another file; the loader must replace the link rather
  // than write through it.
  fs::create_symlink(elsewhere, file());
  const auto key = load_software_machine_key(places_);
  EXPECT_EQ(ts::read_file(elsewhere), "not a seed");
  EXPECT_FALSE(fs::is_symlink(file()));
  EXPECT_EQ(file_text(), *stored());
}

TEST_F(SoftwareKeyStores, ConcurrentLoadsWithNoStoredSeedEndWithOneSeed) {
  // Both threads wait at the latch and start loading together, so they race to create the first
  // seed.
  std::latch start(2);
  std::unique_ptr<SoftwareMachineKey> keys[2];
  std::thread loaders[2];
  for (int i = 0; i < 2; ++i) {
    loaders[i] = std::thread([&, i] {
      start.arrive_and_wait();
      keys[i] = load_software_machine_key(places_);
    });
  }
  for (auto& t : loaders) t.join();
  ASSERT_TRUE(keys[0] && keys[1]);
  EXPECT_EQ(keys[0]->public_key_der(), keys[1]->public_key_der());
  // Whichever thread's seed lost, both keys match the one seed that ended up in the keyring and
  // the file.
  EXPECT_EQ(keys[0]->public_key_der(), key_of(*stored()));
  EXPECT_EQ(file_text(), *stored());
}

TEST_F(SoftwareKeyStores, AStoreFailureIsLoggedWithoutTheSeedAndTheFileStillServes) {
  ts::write_file(file(), kSeedB);
  places_.keyring_account = "";  // a name the store refuses
  log::CaptureScope capture("warn");
  const auto key = load_software_machine_key(places_);
  EXPECT_EQ(key->public_key_der(), key_of(kSeedB));
  std::vector<std::string> warnings;
  for (const auto& record : capture.records()) {
    EXPECT_EQ(record.target, "tessaron_core::machine::key::software");
    warnings.push_back(record.message);
    // No logged field may contain the seed text, even though the load used it.
    for (const auto& field : record.fields) EXPECT_EQ(field.value.find(kSeedB), std::string::npos);
  }
  // Exactly one warning is expected, from the failed keyring write.
  EXPECT_THAT(warnings, ::testing::ElementsAre(
                            "machine key store failed: machine key entry: Attribute account is "
                            "invalid: empty"));
}

TEST_F(SoftwareKeyStores, WithoutATpmTheMachineKeyIsTheSoftwareKey) {
  store(kSeedA);
  // A device path inside the test's own home that does not exist, so no TPM answers.
  places_.tcti = "device:" + (home_.path() / "no-tpm").string();
  const auto opened = open_machine_key(places_);
  ASSERT_TRUE(opened && opened->key);
  EXPECT_FALSE(opened->is_tpm);
  EXPECT_EQ(opened->key->public_key_der(), key_of(kSeedA));

  // A job that was given up on before the TPM answered opens nothing itself.
  std::atomic<bool> abandoned{true};
  EXPECT_EQ(open_machine_key(places_, &abandoned), std::nullopt);
}

}  // namespace
}  // namespace tessaron::core
