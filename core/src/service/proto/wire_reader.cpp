/*
 * Every Reader routine moves pos toward end and, on bad input, stores a text in the shared Fault
 * through fail and returns false, so callers just pass false upward. Lengths are checked against
 * the bytes left before pos moves. Unknown fields are skipped, with nested groups limited by a
 * depth budget. is_utf8 checks string payloads, and Fault::text joins context and description.
 */
#include "service/proto/wire_reader.hpp"

#include <cstring>

namespace tessaron::core::proto::detail {

std::string_view wire_type_name(WireType type) {
  switch (type) {
    case WireType::Varint:
      return "Varint";
    case WireType::SixtyFourBit:
      return "SixtyFourBit";
    case WireType::LengthDelimited:
      return "LengthDelimited";
    case WireType::StartGroup:
      return "StartGroup";
    case WireType::EndGroup:
      return "EndGroup";
    case WireType::ThirtyTwoBit:
      return "ThirtyTwoBit";
  }
  return "?";
}

// One context pair (LoginRequest, machine_report) gives "failed to decode Protobuf message:
// LoginRequest.machine_report: " followed by the description. Pairs print innermost first.
std::string Fault::text() const {
  std::string out = "failed to decode Protobuf message: ";
  for (const auto& [message, field] : context) {
    out.append(message);
    out.push_back('.');
    out.append(field);
    out.append(": ");
  }
  out.append(description);
  return out;
}

// Takes seven bits per byte, lowest group first, until a byte below 0x80. For example, 0xAC 0x02
// gives 0x2C | 2<<7 = 300.
bool Reader::read_varint_slow(std::uint64_t& out) {
  std::uint64_t value = 0;
  for (int i = 0; i < 10; ++i) {
    if (pos == end) return fail("invalid varint");
    const std::uint8_t byte = *pos++;
    // The tenth byte may only carry the 64th bit.
    if (i == 9 && byte > 1) return fail("invalid varint");
    value |= static_cast<std::uint64_t>(byte & 0x7f) << (7 * i);
    if (byte < 0x80) {
      out = value;
      return true;
    }
  }
  return fail("invalid varint");
}

bool Reader::read_key(std::uint32_t& number, WireType& type) {
  std::uint64_t key = 0;
  if (!read_varint(key)) return false;
  // Keeps field numbers at most 2^29 - 1 after the shift. Key 0x12 gives number 2 and wire type 2.
  if (key > 0xffffffffu) return fail("invalid key value: " + std::to_string(key));
  const auto wire = static_cast<std::uint32_t>(key & 7);
  if (wire > 5) return fail("invalid wire type value: " + std::to_string(wire));
  number = static_cast<std::uint32_t>(key >> 3);
  if (number == 0) return fail("invalid tag value: 0");
  type = static_cast<WireType>(wire);
  return true;
}

bool Reader::read_length(std::size_t& length) {
  std::uint64_t value = 0;
  if (!read_varint(value)) return false;
  // Compared while still 64-bit, so an oversized prefix can't wrap when narrowed to size_t.
  if (value > remaining()) return fail(std::string(kBufferUnderflow));
  length = static_cast<std::size_t>(value);
  return true;
}

bool Reader::expect(WireType found, WireType declared) {
  if (found == declared) return true;
  std::string text = "invalid wire type: ";
  text.append(wire_type_name(found));
  text.append(" (expected ");
  text.append(wire_type_name(declared));
  text.push_back(')');
  return fail(std::move(text));
}

bool Reader::skip_field(std::uint32_t number, WireType type, std::uint32_t depth) {
  switch (type) {
    case WireType::Varint: {
      std::uint64_t ignored = 0;
      return read_varint(ignored);
    }
    case WireType::SixtyFourBit:
      if (remaining() < 8) return fail(std::string(kBufferUnderflow));
      pos += 8;
      return true;
    case WireType::ThirtyTwoBit:
      if (remaining() < 4) return fail(std::string(kBufferUnderflow));
      pos += 4;
      return true;
    case WireType::LengthDelimited: {
      std::size_t length = 0;
      if (!read_length(length)) return false;
      // No second bound check is needed, since read_length already limited length to remaining().
      pos += length;
      return true;
    }
    case WireType::StartGroup: {
      if (depth == 0) return fail(std::string(kRecursionLimitText));
      for (;;) {
        std::uint32_t inner_number = 0;
        WireType inner_type{};
        if (!read_key(inner_number, inner_type)) return false;
        if (inner_type == WireType::EndGroup) {
          // A group must close with an EndGroup of its own number. Nested groups each use one unit
          // of depth.
          if (inner_number != number) return fail("unexpected end group tag");
          return true;
        }
        if (!skip_field(inner_number, inner_type, depth - 1)) return false;
      }
    }
    case WireType::EndGroup:
      return fail("unexpected end group tag");
  }
  return fail("invalid wire type value");
}

bool is_utf8(const std::uint8_t* s, std::size_t n) {
  std::size_t i = 0;
  while (i < n) {
    // ASCII runs eight bytes at a time.
    if (i + 8 <= n) {
      std::uint64_t chunk;
      std::memcpy(&chunk, s + i, 8);
      // All high bits clear means eight ASCII bytes. memcpy reads them without any alignment
      // demand.
      if ((chunk & 0x8080808080808080ull) == 0) {
        i += 8;
        continue;
      }
    }
    const std::uint8_t c = s[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t len = 0;
    std::uint8_t lo = 0x80, hi = 0xbf;
    // 0xC0, 0xC1 and 0xF5 upward never lead a valid sequence. E0 80 80 fails because lo becomes
    // 0xA0.
    if (c >= 0xc2 && c <= 0xdf) {
      len = 2;
    } else if (c >= 0xe0 && c <= 0xef) {
      len = 3;
      if (c == 0xe0) lo = 0xa0;
      if (c == 0xed) hi = 0x9f;  // no surrogates
    } else if (c >= 0xf0 && c <= 0xf4) {
      len = 4;
      if (c == 0xf0) lo = 0x90;
      if (c == 0xf4) hi = 0x8f;  // nothing above U+10FFFF
    } else {
      return false;
    }
    if (n - i < len) return false;
    if (s[i + 1] < lo || s[i + 1] > hi) return false;
    for (std::size_t k = 2; k < len; ++k) {
      if ((s[i + k] & 0xc0) != 0x80) return false;
    }
    i += len;
  }
  return true;
}

}  // namespace tessaron::core::proto::detail
