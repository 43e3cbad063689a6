#include "tessaron/core/base/json_writer.hpp"

#include <array>
#include <cstdint>

namespace tessaron::core {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// Bytes that stand for themselves in a JSON string: printable ASCII but the quote and backslash.
constexpr std::array<bool, 256> kPlain = [] {
  std::array<bool, 256> plain{};
  for (int b = 0x20; b < 0x7F; ++b) plain[b] = b != '"' && b != '\\';
  return plain;
}();

void append_u_escape(std::string& out, std::uint32_t unit) {
  const char escape[6] = {'\\',
                          'u',
                          kHex[(unit >> 12) & 0xF],
                          kHex[(unit >> 8) & 0xF],
                          kHex[(unit >> 4) & 0xF],
                          kHex[unit & 0xF]};
  out.append(escape, 6);
}

}  // namespace

void append_json_string(std::string& out, std::string_view text, JsonText form) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  out += '"';
  std::size_t i = 0;
  while (i < n) {
    std::size_t run = i;
    while (run < n && kPlain[bytes[run]]) ++run;
    out.append(text.data() + i, run - i);
    i = run;
    if (i == n) break;
    const unsigned char lead = bytes[i];
    if (form == JsonText::Utf8 && lead >= 0x7F) {
      out += static_cast<char>(lead);
      ++i;
      continue;
    }
    if (lead < 0x80) {
      switch (lead) {
        case '\b':
          out += "\\b";
          break;
        case '\t':
          out += "\\t";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\f':
          out += "\\f";
          break;
        case '\r':
          out += "\\r";
          break;
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        default:  // the other controls and DEL
          append_u_escape(out, lead);
          break;
      }
      ++i;
      continue;
    }
    // A multi-byte character: how many bytes follow the lead, and the range of the first of
    // them (overlong forms, surrogates and code points past U+10FFFF are malformed).
    std::size_t follow = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    std::uint32_t code = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
      follow = 1;
      code = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      follow = 2;
      code = lead & 0x0Fu;
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      follow = 3;
      code = lead & 0x07u;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    } else {  // a byte that begins no character
      out += "\\ufffd";
      ++i;
      continue;
    }
    std::size_t k = 1;
    for (; k <= follow; ++k) {
      if (i + k == n) break;
      const unsigned char c = bytes[i + k];
      if (c < (k == 1 ? low : 0x80) || c > (k == 1 ? high : 0xBF)) break;
      code = (code << 6) | (c & 0x3Fu);
    }
    if (k <= follow) {
      // Cut short or broken: one U+FFFD for what was read; the byte that broke it is read again.
      out += "\\ufffd";
      i += k;
      continue;
    }
    if (code <= 0xFFFF) {
      append_u_escape(out, code);
    } else {
      append_u_escape(out, 0xD7C0u + (code >> 10));
      append_u_escape(out, 0xDC00u + (code & 0x3FFu));
    }
    i += follow + 1;
  }
  out += '"';
}

}  // namespace tessaron::core
