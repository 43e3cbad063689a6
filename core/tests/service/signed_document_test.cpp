// Trusted keys and the signed-document rule, with Ed25519 keys made by the test itself.
#include "tessaron/core/service/signed_document.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "service/proto_bytes.hpp"
#include "tessaron/testing/test_signer.hpp"

namespace tessaron::core {
namespace {

using proto::Bytes;

// A throw-away signing key with the verifying key the launcher would parse from it.
class TestSigner : public testing::TestSigner {
 public:
  // Parses the signer's own hex through parse_public_key, so tests compare against what the
  // launcher would accept. value() assumes that parse succeeds.
  VerifyingKey verifying_key() const { return parse_public_key(public_hex()).value(); }
  using testing::TestSigner::sign;
};

Bytes manifest_bytes() {
  // A minimal manifest on the wire. Field 2 holds the modpack name and field 5 one file whose
  // field 1 is its path, as the assertions on modpack and files[0].path confirm.
  return proto::testing::Wire().text(2, "duskrpg").message(5, proto::testing::Wire().text(1, "a"));
}

// Upper-case hex surrounded by spaces, a tab, a UTF-8 no-break space and a newline must parse to
// the same key, so trimming covers that space and hex digits are case-insensitive.
TEST(PublicKey, ParsingRules) {
  const TestSigner signer;
  std::string upper = signer.public_hex();
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  auto key = parse_public_key(" \t\u00a0" + upper + "\n");
  ASSERT_TRUE(key);
  EXPECT_EQ(*key, signer.verifying_key());

  struct Case {
    std::string text;
    std::string error;
  };
  const std::string hex = signer.public_hex();
  // Length is checked on the decoded bytes. 63 digits fail as odd, while 62, 66 and zero digits
  // decode to 31, 33 and 0 bytes. A bad character is reported whole with its position, here 10 for
  // 'é' replacing digits 10 and 11. Every failure is a Config error.
  const Case cases[] = {
      {hex.substr(0, 63), "public key hex: odd number of digits"},
      {hex.substr(0, 62), "public key must be 32 bytes"},
      {hex + "00", "public key must be 32 bytes"},
      {"", "public key must be 32 bytes"},
      {"zz" + hex.substr(2), "public key hex: invalid character 'z' at position 0"},
      {hex.substr(0, 10) + "é" + hex.substr(12),
       "public key hex: invalid character 'é' at position 10"},
      // y = 2 is not on the curve; y = p is not canonical; x = 0 with the sign bit set.
      {"02" + std::string(62, '0'), "public key: not a valid Ed25519 point encoding"},
      {"ed" + std::string(60, 'f') + "7f", "public key: not a valid Ed25519 point encoding"},
      {"ec" + std::string(62, 'f'), "public key: not a valid Ed25519 point encoding"},
  };
  for (const auto& c : cases) {
    auto parsed = parse_public_key(c.text);
    ASSERT_FALSE(parsed) << c.text;
    EXPECT_EQ(parsed.error().kind(), CoreError::Kind::Config) << c.text;
    EXPECT_EQ(parsed.error().text(), c.error) << c.text;
  }
  // Valid encodings at the edges: y = p - 1 with x = 0, y = 3, the identity.
  for (std::string ok : {"ec" + std::string(60, 'f') + "7f", "03" + std::string(62, '0'),
                         "01" + std::string(62, '0')}) {
    EXPECT_TRUE(parse_public_key(ok)) << ok;
  }
}

// A non-empty trusted list replaces the server key entirely and keeps list order. Only an empty
// list falls back to the server key.
TEST(PublicKey, TrustedListWinsOverTheServerKey) {
  const TestSigner a, b, server;
  auto keys = trusted_public_keys({a.public_hex(), b.public_hex()}, server.public_hex());
  ASSERT_TRUE(keys);
  EXPECT_EQ(*keys, (std::vector{a.verifying_key(), b.verifying_key()}));
  keys = trusted_public_keys({}, server.public_hex());
  ASSERT_TRUE(keys);
  EXPECT_EQ(*keys, std::vector{server.verifying_key()});
  // One bad entry fails the whole list even though the server key is fine.
  keys = trusted_public_keys({a.public_hex(), "abc"}, server.public_hex());
  ASSERT_FALSE(keys);
  EXPECT_EQ(keys.error().text(), "public key hex: odd number of digits");
}

// Signal keys accept surrounding whitespace and either case but need exactly 32 bytes after
// trimming; 'aa' decodes to 0xaa.
TEST(SignalKey, ExactlySixtyFourHexDigits) {
  const std::string hex(64, 'a');
  auto key = parse_signal_key("  " + hex + " \n");
  ASSERT_TRUE(key);
  EXPECT_EQ((*key)[0], 0xaa);
  EXPECT_TRUE(parse_signal_key(std::string(64, 'F')));
  // Refused: empty, odd length, 31 and 33 bytes, a non-hex digit, and whitespace alone.
  for (std::string bad : {std::string(), std::string(63, 'a'), std::string(62, 'a'),
                          std::string(66, 'a'), std::string(63, 'a') + "g", std::string("  ")}) {
    EXPECT_FALSE(parse_signal_key(bad)) << bad;
  }
}

// The second key's signature is accepted though the first key does not verify it. The result
// carries both the signed bytes and the decoded manifest.
TEST(SignedDocument, AcceptsWhenAnyTrustedKeyVerifies) {
  const TestSigner first, second;
  const Bytes payload = manifest_bytes();
  const std::vector keys{first.verifying_key(), second.verifying_key()};
  auto verified = verify_signed_manifest(keys, payload, second.sign(payload));
  ASSERT_TRUE(verified) << verified.error().text();
  EXPECT_EQ((*verified)->payload, payload);
  EXPECT_EQ((*verified)->manifest.modpack, "duskrpg");
  EXPECT_EQ((*verified)->manifest.files.at(0).path, "a");
}

TEST(SignedDocument, RefusesWhatNoTrustedKeySigned) {
  const TestSigner trusted, stranger;
  const Bytes payload = manifest_bytes();
  const std::vector keys{trusted.verifying_key()};
  const Bytes good = trusted.sign(payload);

  // Each mutation breaks the signature in one way: a length off by one, one bit of the payload's
  // last byte, or one bit inside the signature.
  Bytes longer = good;
  longer.push_back(0);
  Bytes shorter(good.begin(), good.end() - 1);
  Bytes tampered = payload;
  tampered.back() ^= 1;
  Bytes flipped = good;
  flipped[10] ^= 0x40;

  struct Case {
    const char* name;
    std::vector<VerifyingKey> keys;
    Bytes payload;
    Bytes signature;
  };
  const Case cases[] = {
      {"65-byte signature", keys, payload, longer},
      {"63-byte signature", keys, payload, shorter},
      {"empty signature", keys, payload, {}},
      {"empty key list", {}, payload, good},
      {"other signer", keys, payload, stranger.sign(payload)},
      {"payload changed", keys, tampered, good},
      {"signature changed", keys, payload, flipped},
  };
  // Every case gives the same untrusted error for both document kinds, so a caller cannot tell a
  // short signature from a wrong key.
  for (const auto& c : cases) {
    auto manifest = verify_signed_manifest(c.keys, c.payload, c.signature);
    ASSERT_FALSE(manifest) << c.name;
    EXPECT_EQ(manifest.error(), CoreError::untrusted()) << c.name;
    auto release = decode_signed_release(c.keys, c.payload, c.signature);
    ASSERT_FALSE(release) << c.name;
    EXPECT_EQ(release.error(), CoreError::untrusted()) << c.name;
  }
}

// Once a signature verifies, a decoding failure is a Sync error carrying the decoder's text, not
// Untrusted.
TEST(SignedDocument, ValidSignatureOverUndecodableBytesIsASyncError) {
  const TestSigner signer;
  const std::vector keys{signer.verifying_key()};
  const Bytes garbage{0x2a, 0x05, 'a'};  // field 5, five bytes claimed, one present
  auto manifest = verify_signed_manifest(keys, garbage, signer.sign(garbage));
  ASSERT_FALSE(manifest);
  EXPECT_EQ(manifest.error().kind(), CoreError::Kind::Sync);
  EXPECT_EQ(manifest.error().text(),
            "decode signed document: failed to decode Protobuf message: Manifest.files: buffer "
            "underflow");
  auto release = decode_signed_release(keys, garbage, signer.sign(garbage));
  ASSERT_FALSE(release);
  EXPECT_EQ(release.error().kind(), CoreError::Kind::Sync);
  EXPECT_TRUE(release.error().text().starts_with(
      "decode signed document: failed to decode Protobuf message: "));
}

TEST(SignedDocument, ReleaseDecodesAfterTheCheck) {
  const TestSigner signer;
  // Field 1 is 1 and field 2 is the version string; only the version is checked after decoding.
  const Bytes release = proto::testing::Wire().uint(1, 1).text(2, "2.1.0");
  auto decoded =
      decode_signed_release(std::vector{signer.verifying_key()}, release, signer.sign(release));
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->version, "2.1.0");
}

// RFC 8032, section 7.1, test 1: the empty message.
TEST(SignedDocument, Rfc8032Vector) {
  auto key = parse_public_key("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
  ASSERT_TRUE(key);
  const char* sig_hex =
      "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9"
      "b46bd25bf5f0595bbe24655141438e7a100b";
  Bytes signature;
  // Decodes the 128 hex digits two at a time into 64 bytes.
  for (int i = 0; i < 64; ++i) {
    signature.push_back(
        static_cast<std::uint8_t>(std::stoi(std::string(sig_hex + 2 * i, 2), nullptr, 16)));
  }
  // The payload is empty, and with no bytes at all the manifest decodes to all defaults.
  EXPECT_TRUE(signed_by_trusted_key(std::vector{*key}, {}, signature));
  auto verified = verify_signed_manifest(std::vector{*key}, {}, signature);
  ASSERT_TRUE(verified);
  EXPECT_EQ((*verified)->manifest, proto::Manifest{});
}

}  // namespace
}  // namespace tessaron::core
