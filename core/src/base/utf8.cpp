/*
 * Validates, decodes and encodes UTF-8 and recognises Unicode white space. Every reader goes
 * through next, which checks the lead byte and a narrowed second-byte range to reject overlong
 * forms, surrogates and values above U+10FFFF. The callers differ only on ill-formed input:
 * is_valid and decode give up, decode_lossy writes U+FFFD per ill-formed subpart, decode_at
 * reports kInvalid with the bytes skipped, and is_blank and trim treat it as non-space.
 */
#include "tessaron/core/base/utf8.hpp"

#include <cstdint>

namespace tessaron::core::utf8 {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one scalar value at `pos`; on an ill-formed sequence answers none and sets `pos` past
// the maximal subpart that was examined (at least one byte).
std::optional<char32_t> next(std::string_view s, std::size_t& pos) {
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(s[i]); };
  const std::uint8_t b0 = byte(pos);
  if (b0 < 0x80) {
    ++pos;
    return b0;
  }
  int len = 0;
  char32_t cp = 0;
  // Bounds for the second byte; only E0, ED, F0 and F4 narrow them, and every other lead keeps
  // 80..BF.
  std::uint8_t lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    cp = b0 & 0x0F;
    // E0 needs at least A0 to rule out overlong three-byte forms; ED stops at 9F to exclude the
    // surrogates D800..DFFF.
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    cp = b0 & 0x07;
    // F0 needs at least 90 to rule out overlong four-byte forms; F4 stops at 8F so nothing exceeds
    // U+10FFFF.
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    // C0, C1, a stray continuation byte 80..BF, and F5..FF are never valid leads; exactly one byte
    // is consumed.
    ++pos;
    return std::nullopt;
  }
  std::size_t i = pos + 1;
  for (int k = 1; k < len; ++k, ++i) {
    if (i >= s.size()) {
      // A sequence cut off by the end of input: pos moves to the end, so the whole truncated tail
      // is one ill-formed subpart.
      pos = i;
      return std::nullopt;
    }
    const std::uint8_t b = byte(i);
    const std::uint8_t low = k == 1 ? lo : 0x80, high = k == 1 ? hi : 0xBF;
    if (b < low || b > high) {
      // The offending byte is not consumed, so it can start the next sequence; e.g. E2 82 41
      // answers none with pos on the 41.
      pos = i;
      return std::nullopt;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  pos = i;
  return cp;
}

}  // namespace

Decoded decode_at(std::string_view bytes, std::size_t pos) {
  std::size_t end = pos;
  auto c = next(bytes, end);
  // length is the bytes consumed, never zero, so callers that add it always advance; code_point is
  // kInvalid for ill-formed input.
  return Decoded{c ? *c : kInvalid, end - pos};
}

bool is_valid(std::string_view bytes) {
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    if (static_cast<unsigned char>(bytes[pos]) < 0x80) {  // ASCII, the usual case
      ++pos;
    } else if (!next(bytes, pos)) {
      return false;
    }
  }
  return true;
}

std::optional<std::u32string> decode(std::string_view bytes) {
  std::u32string out;
  out.reserve(bytes.size());
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    auto c = next(bytes, pos);
    if (!c) return std::nullopt;
    out.push_back(*c);
  }
  return out;
}

std::string decode_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    const std::size_t start = pos;
    if (auto c = next(bytes, pos)) {
      // Well-formed sequences are copied byte for byte rather than re-encoded.
      out.append(bytes.substr(start, pos - start));
    } else {
      append(out, kReplacement);
    }
  }
  return out;
}

void append(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

std::string encode(std::u32string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char32_t c : text) append(out, c);
  return out;
}

// Covers TAB through CR, space, NEL, NBSP and the listed Unicode spaces and separators, plus the
// range U+2000..U+200A checked in default.
bool is_white_space(char32_t c) {
  switch (c) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

// Empty input counts as blank; any ill-formed byte makes the text not blank.
bool is_blank(std::string_view bytes) {
  for (std::size_t pos = 0; pos < bytes.size();) {
    const Decoded d = decode_at(bytes, pos);
    if (d.code_point == kInvalid || !is_white_space(d.code_point)) return false;
    pos += d.length;
  }
  return true;
}

std::u32string_view trim(std::u32string_view text) {
  while (!text.empty() && is_white_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_white_space(text.back())) text.remove_suffix(1);
  return text;
}

std::string_view trim(std::string_view bytes) {
  // begin equal to size marks that nothing has been kept yet; end is one past the last kept
  // character. Ill-formed bytes count as content and are never trimmed.
  std::size_t begin = bytes.size();
  std::size_t end = 0;
  for (std::size_t pos = 0; pos < bytes.size();) {
    const Decoded d = decode_at(bytes, pos);
    if (d.code_point == kInvalid || !is_white_space(d.code_point)) {
      if (begin == bytes.size()) begin = pos;
      end = pos + d.length;
    }
    pos += d.length;
  }
  // Empty or all white space: an empty view at the start of the input.
  if (begin == bytes.size()) return bytes.substr(0, 0);
  return bytes.substr(begin, end - begin);
}

}  // namespace tessaron::core::utf8
