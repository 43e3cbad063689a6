// UTF-8 text as sequences of Unicode scalar values: validation, decoding, encoding and the
// Unicode White_Space property, for the rules that count characters rather than bytes.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessaron::core::utf8 {

// One step of decoding: the scalar value at a position and the bytes it took. An ill-formed
// sequence gives kInvalid and the length of its maximal subpart (at least 1).
struct Decoded {
  char32_t code_point;
  std::size_t length;
};
inline constexpr char32_t kInvalid = 0xFFFFFFFF;
// Decodes the sequence starting at `pos` (pos < bytes.size()).
Decoded decode_at(std::string_view bytes, std::size_t pos);

// Whether the bytes are well-formed UTF-8 (no overlong forms, no surrogates, at most U+10FFFF).
bool is_valid(std::string_view bytes);

// The scalar values of well-formed UTF-8; none when the bytes are not.
std::optional<std::u32string> decode(std::string_view bytes);

// The bytes with every ill-formed sequence replaced by U+FFFD (one per maximal subpart).
std::string decode_lossy(std::string_view bytes);

void append(std::string& out, char32_t c);
std::string encode(std::u32string_view text);

// Unicode White_Space.
bool is_white_space(char32_t c);

// Whether every character of well-formed UTF-8 is white space (true for the empty text, false
// for ill-formed bytes).
bool is_blank(std::string_view bytes);

// The text without Unicode white space at either end.
std::u32string_view trim(std::u32string_view text);
// The same for UTF-8 bytes; an ill-formed sequence counts as text, never as white space.
std::string_view trim(std::string_view bytes);

}  // namespace tessaron::core::utf8
