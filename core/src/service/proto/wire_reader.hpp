// The low-level reader of the wire format: varints, keys, lengths, UTF-8 checks, skipping of
// unknown fields, and the fault that a failed decode carries up through the enclosing fields.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tessaron::core::proto::detail {

enum class WireType : std::uint8_t {
  Varint = 0,
  SixtyFourBit = 1,
  LengthDelimited = 2,
  StartGroup = 3,
  EndGroup = 4,
  ThirtyTwoBit = 5,
};

std::string_view wire_type_name(WireType type);

// What went wrong, and the (message, field) pairs it happened in, innermost first.
struct Fault {
  std::string description;
  std::vector<std::pair<std::string_view, std::string_view>> context;

  std::string text() const;
};

// A cursor over the whole input. Nested messages share it and check their own end afterwards,
// so every read is bounded by the end of the input.
struct Reader {
  const std::uint8_t* pos;
  const std::uint8_t* end;
  Fault* fault;

  std::size_t remaining() const { return static_cast<std::size_t>(end - pos); }

  bool fail(std::string description) {
    fault->description = std::move(description);
    return false;
  }

  bool read_varint(std::uint64_t& out) {
    if (pos < end && *pos < 0x80) {
      out = *pos++;
      return true;
    }
    return read_varint_slow(out);
  }
  bool read_varint_slow(std::uint64_t& out);

  // Reads a field key; refuses keys above 32 bits, wire types 6 and 7, and field number 0.
  bool read_key(std::uint32_t& number, WireType& type);

  // Reads a length prefix and checks that the input holds that many bytes.
  bool read_length(std::size_t& length);

  // Skips the value of an unknown field; groups cost one level of `depth`.
  bool skip_field(std::uint32_t number, WireType type, std::uint32_t depth);

  bool expect(WireType found, WireType declared);
};

// Whether the bytes are well-formed UTF-8 (no overlong forms, surrogates or values > U+10FFFF).
bool is_utf8(const std::uint8_t* data, std::size_t size);

inline constexpr std::string_view kInvalidUtf8 = "invalid string value: data is not UTF-8 encoded";
inline constexpr std::string_view kRecursionLimitText = "recursion limit reached";
inline constexpr std::string_view kBufferUnderflow = "buffer underflow";
inline constexpr std::string_view kDelimitedLengthExceeded = "delimited length exceeded";

}  // namespace tessaron::core::proto::detail
