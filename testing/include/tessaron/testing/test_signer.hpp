// A throw-away Ed25519 signing key for tests that sign manifests and release descriptions.
#pragma once

#include <openssl/evp.h>

#include <array>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace tessaron::testing {

class TestSigner {
 public:
  TestSigner() {
    EVP_PKEY* key = nullptr;
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
    const bool ok = ctx && EVP_PKEY_keygen_init(ctx) == 1 && EVP_PKEY_keygen(ctx, &key) == 1;
    EVP_PKEY_CTX_free(ctx);
    if (!ok) throw std::runtime_error("Ed25519 key generation failed");
    key_.reset(key);
  }

  // The key whose RFC 8032 private seed is these 32 bytes, so that another process can know it.
  explicit TestSigner(const std::array<std::uint8_t, 32>& seed) {
    key_.reset(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), seed.size()));
    if (!key_) throw std::runtime_error("Ed25519 key from seed failed");
  }

  // The public key as 64 lower-case hex digits, as the settings carry it.
  std::string public_hex() const {
    unsigned char raw[32];
    size_t size = sizeof raw;
    EVP_PKEY_get_raw_public_key(key_.get(), raw, &size);
    static constexpr char digits[] = "0123456789abcdef";
    std::string hex;
    for (auto b : raw) {
      hex.push_back(digits[b >> 4]);
      hex.push_back(digits[b & 15]);
    }
    return hex;
  }

  std::vector<std::uint8_t> sign(const std::vector<std::uint8_t>& payload) const {
    std::vector<std::uint8_t> signature(64);
    size_t size = signature.size();
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    const bool ok =
        EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key_.get()) == 1 &&
        EVP_DigestSign(ctx, signature.data(), &size, payload.data(), payload.size()) == 1;
    EVP_MD_CTX_free(ctx);
    if (!ok) throw std::runtime_error("Ed25519 signing failed");
    return signature;
  }
  std::string sign(const std::string& payload) const {
    auto s = sign(std::vector<std::uint8_t>(payload.begin(), payload.end()));
    return std::string(s.begin(), s.end());
  }

 private:
  struct PkeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
  };
  std::unique_ptr<EVP_PKEY, PkeyFree> key_;
};

}  // namespace tessaron::testing
