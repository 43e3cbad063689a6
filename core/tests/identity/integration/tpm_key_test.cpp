// The TPM machine key against a TPM 2.0 simulator (swtpm) that each test starts for itself.
// swtpm is a dependency of the test environment (scripts/bootstrap installs it): when it is
// missing these tests fail, they do not skip.
#include <gmock/gmock.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstdlib>

#include "tessaron/core/identity/machine_key.hpp"
#include "tessaron/core/service/secrets.hpp"
#include "tessaron/testing/private_session.hpp"
#include "tessaron/testing/swtpm.hpp"
#include "tessaron/testing/temp_dir.hpp"

namespace tessaron::core {
namespace {

namespace ts = ::tessaron::testing;

bool verifies(const KeyBytes& der, const KeyBytes& message, const KeyBytes& signature) {
  const unsigned char* p = der.data();
  EVP_PKEY* key = d2i_PUBKEY(nullptr, &p, static_cast<long>(der.size()));
  if (!key) return false;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  const bool ok = EVP_DigestVerifyInit(ctx, nullptr, EVP_sha256(), nullptr, key) == 1 &&
                  EVP_DigestVerify(ctx, signature.data(), signature.size(), message.data(),
                                   message.size()) == 1;
  EVP_MD_CTX_free(ctx);
  EVP_PKEY_free(key);
  return ok;
}

class TpmKey : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto error = tpm_.start();
    ASSERT_EQ(error, std::nullopt) << *error;
    places_.tcti = tpm_.tcti();
    places_.home = home_.path();
    places_.keyring_account = "test-" + std::to_string(::getpid()) + "-tpm-fallback";
    // A TPM that does not answer would send open_machine_key to the software key, and so to
    // whatever keyring this bus has: these tests run outside the private session too.
    ASSERT_TRUE(tpm_public_point(*places_.tcti)) << "the simulator does not answer";
  }
  void TearDown() override {
    if (!ts::in_private_test_session()) return;
    if (auto entry = KeyringEntry::open(places_.keyring_account)) (void)keyring_delete(*entry);
  }

  ts::SwTpm tpm_;
  ts::TempDir home_;
  MachineKeyPlaces places_;
};

TEST_F(TpmKey, TheSameTpmGivesTheSameKeyAndItsSignaturesVerify) {
  const auto point = tpm_public_point(*places_.tcti);
  ASSERT_TRUE(point);
  EXPECT_EQ(tpm_public_point(*places_.tcti), point);  // made anew from the template

  const auto opened = open_machine_key(places_);
  ASSERT_TRUE(opened && opened->key);
  EXPECT_TRUE(opened->is_tpm);
  const KeyBytes der = opened->key->public_key_der();
  ASSERT_EQ(der.size(), 91u);
  EXPECT_EQ(KeyBytes(der.begin() + 27, der.end()), KeyBytes(point->begin(), point->end()));
  EXPECT_EQ(public_key_hex(*opened->key).size(), 182u);

  const KeyBytes message = {'s', 'i', 'g', 'n', ' ', 'm', 'e'};
  for (int i = 0; i < 2; ++i) {
    const auto signature = opened->key->sign(message);
    ASSERT_TRUE(signature);
    EXPECT_LE(signature->size(), 72u);
    EXPECT_EQ((*signature)[0], 0x30);
    EXPECT_TRUE(verifies(der, message, *signature));
    EXPECT_FALSE(verifies(der, {'o', 't', 'h', 'e', 'r'}, *signature));
  }
  // No seed was made for a software key.
  EXPECT_FALSE(std::filesystem::exists(home_.path() / ".tessaron-machine"));
}

TEST_F(TpmKey, AnotherTpmGivesAnotherKey) {
  ts::SwTpm other;
  const auto error = other.start();
  ASSERT_EQ(error, std::nullopt) << *error;
  const auto mine = tpm_public_point(tpm_.tcti());
  const auto theirs = tpm_public_point(other.tcti());
  ASSERT_TRUE(mine && theirs);
  EXPECT_NE(*mine, *theirs);
}

TEST_F(TpmKey, AKeyWhoseTpmHasStoppedFailsToSign) {
  const auto opened = open_machine_key(places_);
  ASSERT_TRUE(opened && opened->is_tpm);
  tpm_.stop();

  EXPECT_EQ(opened->key->sign(KeyBytes{1, 2, 3}), std::nullopt);
  EXPECT_EQ(tpm_public_point(*places_.tcti), std::nullopt);
}

TEST_F(TpmKey, AStoppedTpmGivesTheSoftwareKey) {
  // The software key's seed lives in the Secret Service.
  if (!ts::in_private_test_session()) GTEST_SKIP() << ts::kNeedsPrivateSession;
  const auto opened = open_machine_key(places_);
  ASSERT_TRUE(opened && opened->is_tpm);
  tpm_.stop();

  const auto fallback = open_machine_key(places_);
  ASSERT_TRUE(fallback && fallback->key);
  EXPECT_FALSE(fallback->is_tpm);
  EXPECT_EQ(fallback->key->public_key_der().size(), 44u);
}

}  // namespace
}  // namespace tessaron::core
