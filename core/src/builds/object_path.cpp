/*
 * Maps a numeric hash algorithm id to its name and digest size, checks a digest's length against
 * that size, and builds a store path from the digest. Any id other than the SHA-256 and SHA-1
 * constants is treated as blake3 with a 32-byte digest.
 */
#include "tessaron/core/builds/object_path.hpp"

#include "tessaron/core/base/ascii.hpp"

namespace tessaron::core {
namespace {

constexpr std::int32_t kSha256 = 2;
constexpr std::int32_t kSha1 = 3;

}  // namespace

std::string_view hash_algorithm_name(std::int32_t algo) {
  switch (algo) {
    case kSha256:
      return "sha256";
    case kSha1:
      return "sha1";
    default:
      return "blake3";
  }
}

std::size_t digest_length(std::int32_t algo) {
  // Only SHA-1 has 20-byte digests; SHA-256 and every other id use 32 bytes.
  return algo == kSha1 ? 20 : 32;
}

Result<void> check_digest_length(std::int32_t algo, std::span<const std::uint8_t> digest) {
  if (digest.size() == digest_length(algo)) return {};
  return fail(CoreError::sync(std::string(hash_algorithm_name(algo)) + " digest must be " +
                              std::to_string(digest_length(algo)) + " bytes, not " +
                              std::to_string(digest.size())));
}

Result<std::string> object_rel_path(std::int32_t algo, std::span<const std::uint8_t> digest) {
  // Two bytes give the four hex digits that the two directory levels need. The digest length is
  // not checked against the algorithm here.
  if (digest.size() < 2) {
    return fail(CoreError::sync(
        "object digest too short for a store path: " + std::to_string(digest.size()) + " byte(s)"));
  }
  const std::string hex = lower_hex(digest);
  std::string path(hash_algorithm_name(algo));
  // For example, a SHA-1 digest beginning ab cd 01 gives "sha1/ab/cd/abcd01…".
  path.append("/").append(hex, 0, 2).append("/").append(hex, 2, 2).append("/").append(hex);
  return path;
}

}  // namespace tessaron::core
