/*
 * Checks the byte encoders behind the machine key: minimal DER integers, ECDSA signatures built
 * from r and s, the 91-byte public key built from an EC point, the hex seed parser, and the
 * seed-derived software key. Exact bytes pin each layout. OpenSSL parsing and verification show
 * that the results are also read correctly by an independent parser.
 */
#include "tessaron/core/identity/machine_key.hpp"

#include <gmock/gmock.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>

namespace tessaron::core {
namespace {

// The cast keeps only each int's low byte, so the tables use values from 0 to 255.
KeyBytes bytes(std::initializer_list<int> values) {
  KeyBytes out;
  for (int v : values) out.push_back(static_cast<std::uint8_t>(v));
  return out;
}

// OpenSSL's own reading of a DER SubjectPublicKeyInfo, which must take all of it.
std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> parse_spki(const KeyBytes& der) {
  const unsigned char* p = der.data();
  EVP_PKEY* key = d2i_PUBKEY(nullptr, &p, static_cast<long>(der.size()));
  // A key followed by extra bytes counts as a failure, so an over-long encoding cannot pass.
  if (key && p != der.data() + der.size()) {
    EVP_PKEY_free(key);
    key = nullptr;
  }
  return {key, &EVP_PKEY_free};
}

TEST(DerInteger, DropsLeadingZerosAndKeepsTheNumberPositive) {
  // Worked case: 00 ff 01 drops its leading zero, but ff would then read as negative, so one 00
  // returns: 02 03 00 ff 01. Empty and all-zero input both give 02 01 00.
  const struct {
    KeyBytes input;
    KeyBytes expected;
  } cases[] = {
      {bytes({0x01, 0x02}), bytes({0x02, 0x02, 0x01, 0x02})},
      {bytes({0x00, 0x00, 0x7f}), bytes({0x02, 0x01, 0x7f})},
      {bytes({0x80}), bytes({0x02, 0x02, 0x00, 0x80})},
      {bytes({0x00, 0xff, 0x01}), bytes({0x02, 0x03, 0x00, 0xff, 0x01})},
      {bytes({0x00, 0x00}), bytes({0x02, 0x01, 0x00})},
      {bytes({}), bytes({0x02, 0x01, 0x00})},
  };
  for (const auto& c : cases) EXPECT_EQ(der_integer(c.input), c.expected);
}

TEST(EcdsaSignatureDer, IsASequenceOfTwoIntegersThatOpenSslReads) {
  KeyBytes r(32, 0x00);
  r[1] = 0x05;           // one leading zero byte dropped
  KeyBytes s(32, 0xff);  // top bit set: a 00 in front
  const KeyBytes der = ecdsa_signature_der(r, s);
  // r shrinks to 31 bytes and s grows to 33, so the total is 2 + 33 + 35 = 70.
  ASSERT_EQ(der.size(), 2u + (2 + 31) + (2 + 33));
  EXPECT_EQ(der[0], 0x30);
  // 68 fits the one-byte length form, so the sequence header is two bytes.
  EXPECT_EQ(der[1], der.size() - 2);
  EXPECT_EQ(KeyBytes(der.begin() + 2, der.begin() + 5), bytes({0x02, 31, 0x05}));
  EXPECT_EQ(KeyBytes(der.begin() + 35, der.begin() + 38), bytes({0x02, 33, 0x00}));

  const unsigned char* p = der.data();
  ECDSA_SIG* parsed = d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(der.size()));
  ASSERT_NE(parsed, nullptr);
  // All 70 bytes must be read, not just a valid prefix.
  EXPECT_EQ(p, der.data() + der.size());
  ECDSA_SIG_free(parsed);
}

TEST(TpmPublicKeyDer, IsThe91ByteP256KeyInfo) {
  EcPoint point{};
  for (std::size_t i = 0; i < point.size(); ++i) point[i] = static_cast<std::uint8_t>(i);
  const KeyBytes der = tpm_public_key_der(point);
  // 91 is the 27-byte header checked next plus the 64 point bytes, numbered 0 to 63 so any shift
  // or reordering shows.
  ASSERT_EQ(der.size(), 91u);
  EXPECT_EQ(
      KeyBytes(der.begin(), der.begin() + 27),
      bytes({0x30, 0x59, 0x30, 0x13, 0x06, 0x07, 0x2a, 0x86, 0x48, 0xce, 0x3d, 0x02, 0x01, 0x06,
             0x08, 0x2a, 0x86, 0x48, 0xce, 0x3d, 0x03, 0x01, 0x07, 0x03, 0x42, 0x00, 0x04}));
  EXPECT_EQ(KeyBytes(der.begin() + 27, der.end()), KeyBytes(point.begin(), point.end()));
}

TEST(DecodeSeedHex, AcceptsExactly64HexDigitsAfterTrimming) {
  const std::string lower(64, 'a');
  const struct {
    std::string input;
    bool accepted;
  } cases[] = {
      {lower, true},
      {" \n" + std::string(64, 'F') + "\t ", true},
      {std::string(62, 'a'), false},
      {std::string(66, 'a'), false},
      {std::string(63, 'a'), false},
      {std::string(63, 'a') + "g", false},
      {"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decode_seed_hex(c.input).has_value(), c.accepted) << c.input;
  }
  MachineKeySeed expected;
  expected.fill(0xaa);
  // Each digit pair becomes one byte, so every aa gives 0xaa.
  EXPECT_EQ(decode_seed_hex(lower), expected);
}

TEST(SoftwareMachineKey, GivesThe44ByteKeyAndSignaturesThatVerify) {
  MachineKeySeed seed{};
  // i * 7 wraps past 255 through the cast, giving a fixed seed that is not all one byte.
  for (std::size_t i = 0; i < seed.size(); ++i) seed[i] = static_cast<std::uint8_t>(i * 7);
  const SoftwareMachineKey key(seed);
  const KeyBytes der = key.public_key_der();
  // 44 is the 12-byte header checked next plus 32 key bytes; hex doubles it to 88 characters.
  ASSERT_EQ(der.size(), 44u);
  EXPECT_EQ(KeyBytes(der.begin(), der.begin() + 12),
            bytes({0x30, 0x2a, 0x30, 0x05, 0x06, 0x03, 0x2b, 0x65, 0x70, 0x03, 0x21, 0x00}));
  EXPECT_EQ(public_key_hex(key).size(), 88u);
  EXPECT_EQ(public_key_hex(key).substr(0, 24), "302a300506032b6570032100");

  const auto spki = parse_spki(der);
  ASSERT_TRUE(spki);
  ASSERT_EQ(EVP_PKEY_get_id(spki.get()), EVP_PKEY_ED25519);
  const KeyBytes message = bytes({'r', 'e', 'p', 'o', 'r', 't'});
  const auto signature = key.sign(message);
  ASSERT_TRUE(signature);
  ASSERT_EQ(signature->size(), 64u);
  const auto verify = [&](const KeyBytes& m) {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    // For Ed25519 no digest is named, and the message is verified whole in one call.
    const bool ok =
        EVP_DigestVerifyInit(ctx, nullptr, nullptr, nullptr, spki.get()) == 1 &&
        EVP_DigestVerify(ctx, signature->data(), signature->size(), m.data(), m.size()) == 1;
    EVP_MD_CTX_free(ctx);
    return ok;
  };
  EXPECT_TRUE(verify(message));
  // Changing the case of one letter must break the signature.
  EXPECT_FALSE(verify(bytes({'r', 'e', 'p', 'o', 'r', 'T'})));
  // The same seed is the same key.
  EXPECT_EQ(SoftwareMachineKey(seed).public_key_der(), der);
}

}  // namespace
}  // namespace tessaron::core
