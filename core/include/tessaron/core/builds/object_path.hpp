// Where an object lives in the store, relative to the store root:
// "{blake3|sha256|sha1}/{hex[0..2]}/{hex[2..4]}/{hex}", the digest in lower-case hexadecimal.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "tessaron/core/base/error.hpp"

namespace tessaron::core {

// "sha256" for 2, "sha1" for 3, "blake3" for every other value.
[[nodiscard]] std::string_view hash_algorithm_name(std::int32_t algo);

// The digest length of an algorithm in bytes: 20 for SHA-1, 32 for SHA-256 and BLAKE3.
[[nodiscard]] std::size_t hash_digest_length(std::int32_t algo);

// Lower-case hexadecimal of bytes, two digits per byte.
[[nodiscard]] std::string lower_hex(std::string_view bytes);

// The object's path relative to the store root. Sync errors: "object hash too short" for fewer
// than 2 bytes, "object hash has {n} bytes, {algorithm} needs {m}" for a length that does not
// match the algorithm.
[[nodiscard]] Result<std::string> object_rel_path(std::int32_t algo, std::string_view hash);

}  // namespace tessaron::core
