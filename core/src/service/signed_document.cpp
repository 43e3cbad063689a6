/*
 * Checks detached Ed25519 signatures with OpenSSL against a list of trusted keys. Only after a
 * signature matches are the signed bytes decoded, either as a manifest or as a launcher release.
 * Verification runs over the raw bytes exactly as given, and a verified manifest keeps a copy of
 * those same bytes next to its decoded form. A signature of the wrong length, or one that no key
 * accepts, gives an untrusted error. A decode failure gives a sync error whose text starts with
 * "decode signed document".
 */
#include "tessaron/core/service/signed_document.hpp"

#include <openssl/evp.h>

namespace tessaron::core {

namespace {

// The fixed length of an Ed25519 signature. Anything else is rejected before any key is tried.
constexpr std::size_t kSignatureSize = 64;

bool verify_one(const VerifyingKey& key, std::span<const std::uint8_t> payload,
                std::span<const std::uint8_t> signature) {
  // A fresh OpenSSL key is built from the raw bytes on every check, and a key OpenSSL refuses
  // simply counts as not verifying.
  EVP_PKEY* pkey = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.bytes().data(),
                                               key.bytes().size());
  if (pkey == nullptr) return false;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  // Ed25519 needs the one-shot EVP_DigestVerify with a null digest. Any failing step makes ok
  // false, and both objects are freed on every path.
  bool ok = ctx != nullptr && EVP_DigestVerifyInit(ctx, nullptr, nullptr, nullptr, pkey) == 1 &&
            EVP_DigestVerify(ctx, signature.data(), signature.size(), payload.data(),
                             payload.size()) == 1;
  EVP_MD_CTX_free(ctx);
  EVP_PKEY_free(pkey);
  return ok;
}

CoreError decode_failure(const std::string& text) {
  return CoreError::sync("decode signed document: " + text);
}

}  // namespace

bool signed_by_trusted_key(std::span<const VerifyingKey> keys,
                           std::span<const std::uint8_t> payload,
                           std::span<const std::uint8_t> signature) {
  if (signature.size() != kSignatureSize) return false;
  // Keys are tried in order and the first match wins. An empty key list never verifies.
  for (const auto& key : keys) {
    if (verify_one(key, payload, signature)) return true;
  }
  return false;
}

Result<SharedSignedManifest> verify_signed_manifest(std::span<const VerifyingKey> keys,
                                                    std::span<const std::uint8_t> payload,
                                                    std::span<const std::uint8_t> signature) {
  if (!signed_by_trusted_key(keys, payload, signature)) return fail(CoreError::untrusted());
  auto manifest = proto::decode_manifest(payload);
  if (!manifest) return fail(decode_failure(manifest.error()));
  return std::make_shared<const SignedManifest>(
      SignedManifest{std::move(*manifest), proto::Bytes(payload.begin(), payload.end())});
}

Result<proto::LauncherRelease> decode_signed_release(std::span<const VerifyingKey> keys,
                                                     std::span<const std::uint8_t> release,
                                                     std::span<const std::uint8_t> signature) {
  if (!signed_by_trusted_key(keys, release, signature)) return fail(CoreError::untrusted());
  auto decoded = proto::decode_launcher_release(release);
  if (!decoded) return fail(decode_failure(decoded.error()));
  return std::move(*decoded);
}

}  // namespace tessaron::core
