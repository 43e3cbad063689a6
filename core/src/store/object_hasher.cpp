/*
 * Hashes bytes incrementally with SHA-256 or SHA-1 through OpenSSL, or with BLAKE3 for any other
 * algo number, including 0. The state sits behind a pointer, so a move carries only that pointer,
 * and a null evp marks BLAKE3. A failed OpenSSL step sets broken; later updates are skipped and
 * finish returns an empty string. Otherwise finish returns the digest in lowercase hex.
 */
#include "tessaron/core/store/object_hasher.hpp"

#include <blake3.h>
#include <openssl/evp.h>

#include <array>

#include "tessaron/core/base/ascii.hpp"

namespace tessaron::core {

struct ObjectHasher::State {
  // SHA-256 and SHA-1 through OpenSSL; BLAKE3 through its C library with its SIMD paths.
  EVP_MD_CTX* evp = nullptr;
  bool broken = false;
  blake3_hasher blake3{};

  ~State() {
    if (evp != nullptr) EVP_MD_CTX_free(evp);
  }
};

ObjectHasher::ObjectHasher(std::int32_t algo) : state_(std::make_unique<State>()) {
  const EVP_MD* md = algo == kHashSha256 ? EVP_sha256() : algo == kHashSha1 ? EVP_sha1() : nullptr;
  if (md == nullptr) {
    blake3_hasher_init(&state_->blake3);
    return;
  }
  state_->evp = EVP_MD_CTX_new();
  state_->broken = state_->evp == nullptr || EVP_DigestInit_ex(state_->evp, md, nullptr) != 1;
}

ObjectHasher::ObjectHasher(ObjectHasher&&) noexcept = default;
ObjectHasher& ObjectHasher::operator=(ObjectHasher&&) noexcept = default;
ObjectHasher::~ObjectHasher() = default;

void ObjectHasher::update(std::string_view bytes) {
  if (state_->evp == nullptr) {
    blake3_hasher_update(&state_->blake3, bytes.data(), bytes.size());
  } else if (!state_->broken) {
    state_->broken = EVP_DigestUpdate(state_->evp, bytes.data(), bytes.size()) != 1;
  }
}

// Callable only on an rvalue, which consumes the hasher. BLAKE3 yields 32 bytes, which become 64
// hex characters.
std::string ObjectHasher::finish() && {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned size = 0;
  if (state_->evp == nullptr) {
    blake3_hasher_finalize(&state_->blake3, digest.data(), BLAKE3_OUT_LEN);
    size = BLAKE3_OUT_LEN;
  } else if (state_->broken || EVP_DigestFinal_ex(state_->evp, digest.data(), &size) != 1) {
    return {};
  }
  return lower_hex(std::span<const std::uint8_t>(digest.data(), size));
}

}  // namespace tessaron::core
