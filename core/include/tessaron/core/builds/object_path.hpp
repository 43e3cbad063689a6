// How an object's digest names it: the algorithm's folder, two levels of folders from the first
// hex digits, then the whole hex digest. The same relative path serves the local object store
// and the object server ("objects/<path>"). Digests are checked against their algorithm's
// length wherever they enter, so that a corrupt record is refused instead of misread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "tessaron/core/base/error.hpp"

namespace tessaron::core {

// "sha256" for 2, "sha1" for 3, "blake3" for every other value.
[[nodiscard]] std::string_view hash_algorithm_name(std::int32_t algo);
// The digest length of the algorithm in bytes: 20 for SHA-1, 32 for SHA-256 and BLAKE3.
[[nodiscard]] std::size_t digest_length(std::int32_t algo);
// Sync "<name> digest must be <n> bytes, not <m>" when the length does not match.
[[nodiscard]] Result<void> check_digest_length(std::int32_t algo,
                                               std::span<const std::uint8_t> digest);

// "<name>/<hex 0..2>/<hex 2..4>/<hex>", e.g. "blake3/3f/a0/3fa0…". Sync "object digest too
// short for a store path: <m> byte(s)" for a digest under 2 bytes.
[[nodiscard]] Result<std::string> object_rel_path(std::int32_t algo,
                                                  std::span<const std::uint8_t> digest);

}  // namespace tessaron::core
