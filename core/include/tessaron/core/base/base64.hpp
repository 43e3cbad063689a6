// Standard Base64 (RFC 4648 alphabet with "+" and "/", "=" padding): the encoder and a strict
// decoder for text that comes from outside.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tessaron::core {

[[nodiscard]] std::string base64_encode(std::string_view bytes);

// The bytes of padded standard Base64; none for a length that is not a multiple of 4, any
// character outside the alphabet (white space too), padding anywhere but at the end, or
// non-zero bits after the last full byte.
[[nodiscard]] std::optional<std::string> base64_decode_strict(std::string_view text);

}  // namespace tessaron::core
