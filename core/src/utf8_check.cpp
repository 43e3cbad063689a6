/*
 * Checks UTF-8 by stepping through the text one sequence at a time with utf8_sequence_length. That
 * function rejects overlong forms, surrogates and code points past U+10FFFF by narrowing the range
 * allowed for the second byte after certain lead bytes. is_unicode_blank walks the text the same
 * way, decodes each sequence and requires its code point to be in a fixed White_Space set. An
 * empty text passes both checks.
 */
#include "utf8_check.hpp"

#include <cstdint>

namespace tessaron::core::detail {
namespace {

std::uint8_t byte_at(std::string_view text, std::size_t i) {
  return static_cast<std::uint8_t>(text[i]);
}

bool is_continuation(std::string_view text, std::size_t i) {
  return i < text.size() && (byte_at(text, i) & 0xC0) == 0x80;
}

// Decodes the well-formed sequence at `i` of length `n`.
char32_t decode(std::string_view text, std::size_t i, std::size_t n) {
  const std::uint8_t lead = byte_at(text, i);
  if (n == 1) return lead;
  // The mask 0x7F >> n keeps only the payload bits of the lead byte: 0x1F for n=2, 0x0F for n=3,
  // 0x07 for n=4.
  char32_t cp = lead & (0x7F >> n);
  for (std::size_t k = 1; k < n; ++k) cp = (cp << 6) | (byte_at(text, i + k) & 0x3F);
  return cp;
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

}  // namespace

std::size_t utf8_sequence_length(std::string_view text, std::size_t i) {
  if (i >= text.size()) return 0;
  const std::uint8_t b0 = byte_at(text, i);
  if (b0 < 0x80) return 1;
  std::size_t n = 0;
  std::uint8_t lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  // 0xC0 and 0xC1 are left out because they can only start overlong two-byte forms; they, the bare
  // continuation bytes 0x80..0xBF and 0xF5 and above all reach the final branch.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    n = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    n = 3;
    if (b0 == 0xE0) lo = 0xA0;  // overlong
    if (b0 == 0xED) hi = 0x9F;  // surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    n = 4;
    if (b0 == 0xF0) lo = 0x90;  // overlong
    if (b0 == 0xF4) hi = 0x8F;  // past U+10FFFF
  } else {
    return 0;
  }
  // This is checked before any byte past the lead is read, so a sequence cut off at the end gives
  // 0 instead of reading out of range.
  if (i + n > text.size()) return 0;
  const std::uint8_t b1 = byte_at(text, i + 1);
  if (b1 < lo || b1 > hi) return 0;
  // Later bytes only need to be continuation bytes; the narrowed ranges concern the second byte
  // alone.
  for (std::size_t k = 2; k < n; ++k) {
    if (!is_continuation(text, i + k)) return 0;
  }
  return n;
}

bool is_valid_utf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t n = utf8_sequence_length(text, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

bool is_unicode_blank(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t n = utf8_sequence_length(text, i);
    if (n == 0) return false;
    // decode runs only after the length check has passed, so it always sees a well-formed
    // sequence.
    if (!is_white_space(decode(text, i, n))) return false;
    i += n;
  }
  return true;
}

}  // namespace tessaron::core::detail
