// Test helper: writes raw wire bytes by hand, so that tests can build inputs that no encoder
// would produce (wrong wire types, truncations, groups, deep nesting).
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string_view>
#include <vector>

#include "tessaron/core/service/proto/wire.hpp"

namespace tessaron::core::proto::testing {

// Appends protobuf wire bytes with no checks of its own. Every writer returns *this, so inputs are
// built by chaining.
class Wire {
 public:
  Wire& varint(std::uint64_t v) {
    // Base-128 varint, low 7 bits first, with the top bit set on every byte but the last. For
    // example, 300 becomes 0xac then 0x02.
    while (v >= 0x80) {
      bytes_.push_back(static_cast<std::uint8_t>(v | 0x80));
      v >>= 7;
    }
    bytes_.push_back(static_cast<std::uint8_t>(v));
    return *this;
  }
  Wire& key(std::uint32_t number, std::uint32_t wire_type) {
    // The field number is shifted past the 3-bit wire type. Wire types are not range-checked, so
    // tests can write the invalid types 6 and 7.
    return varint((static_cast<std::uint64_t>(number) << 3) | wire_type);
  }
  Wire& raw(std::initializer_list<std::uint8_t> bytes) {
    bytes_.insert(bytes_.end(), bytes);
    return *this;
  }
  Wire& raw(const Bytes& bytes) {
    bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
    return *this;
  }
  Wire& text(std::uint32_t number, std::string_view s) {
    key(number, 2).varint(s.size());
    bytes_.insert(bytes_.end(), s.begin(), s.end());
    return *this;
  }
  // The length prefix is always inner's true size. Only key, varint and raw written by hand can
  // make a length lie.
  Wire& message(std::uint32_t number, const Wire& inner) {
    key(number, 2).varint(inner.bytes_.size());
    return raw(inner.bytes_);
  }
  Wire& uint(std::uint32_t number, std::uint64_t v) { return key(number, 0).varint(v); }
  const Bytes& bytes() const { return bytes_; }
  // These conversions let a Wire be passed straight to the decode functions.
  operator const Bytes&() const { return bytes_; }
  operator std::span<const std::uint8_t>() const { return bytes_; }

 private:
  Bytes bytes_;
};

}  // namespace tessaron::core::proto::testing
