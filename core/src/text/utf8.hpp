// UTF-8 decoding shared by the core's text helpers: one code point at a time, and the lossy
// decode that replaces each maximal invalid subpart by U+FFFD.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tessaron::core::text {

struct Decoded {
  char32_t code_point;  // kInvalid when the bytes at the position are not well-formed
  std::size_t length;   // bytes consumed, at least 1
};
inline constexpr char32_t kInvalid = 0xFFFFFFFF;

// Decodes the sequence starting at `pos` (pos < bytes.size()).
Decoded decode_at(std::string_view bytes, std::size_t pos);

// Appends the UTF-8 encoding of `cp` to `out`.
void append_utf8(std::string& out, char32_t cp);

// The text with every invalid sequence replaced by U+FFFD.
std::string decode_lossy(std::string_view bytes);

bool is_valid(std::string_view bytes);

}  // namespace tessaron::core::text
