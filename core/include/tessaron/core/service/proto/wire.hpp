// Basic vocabulary of the launcher's own proto3 codec: byte strings, the result of a decode,
// and the generic encode/decode of every message the launcher knows. The named encoders and
// decoders of the service (service_messages.hpp), the manifest and the machine report are thin
// wrappers over these.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace tessaron::core::proto {

using Bytes = std::vector<std::uint8_t>;

// A decoded message, or the decoder's text: "failed to decode Protobuf message: " followed by
// "Message.field: " for every enclosing field, innermost first, then the fault.
template <class T>
using DecodeResult = std::expected<T, std::string>;

// The budget of nested messages (and skipped groups) below the outermost message.
inline constexpr std::uint32_t kRecursionLimit = 100;

// Encodes any message of this codec: fields in ascending number order, defaults left out,
// present optional messages always written; one allocation of exactly the final size.
template <class M>
[[nodiscard]] Bytes encode_message(const M& message);

// Decodes any message of this codec from the whole input (proto3 rules: unknown fields skipped,
// wrong wire types refused, last value wins, messages merged, strings checked for UTF-8).
template <class M>
[[nodiscard]] DecodeResult<M> decode_message(std::span<const std::uint8_t> bytes);

}  // namespace tessaron::core::proto
