// One raw line of the game's output to clean text: the line ending off, the character set
// settled (UTF-8, else the system's code page), terminal escape sequences, the game's colour
// codes and control characters removed, and the length capped at 8,192 characters.
//
// Linux has no system ANSI code page: one is derived once per run from the character set of
// the user's locale (UTF-8 gives 65001, CP1251 gives 1251, KOI8-R gives 20866, anything unknown
// 1252). The decoders are the C library's iconv behind our own table of WHATWG labels, with
// malformed input replaced by U+FFFD.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tessaron::core {

inline constexpr std::size_t kGameLineCharCap = 8'192;

struct TextEncoding {
  // The WHATWG name ("UTF-8", "windows-1251", "Shift_JIS", …).
  std::string_view name;
  // The iconv name of the decoder; empty for UTF-8, which is decoded by our own code.
  std::string_view iconv_name;
  // Single-byte decoders map the bytes iconv leaves undefined in 0x80-0x9F to the C1 control
  // of that number, as the WHATWG index tables do; other undefined input becomes U+FFFD.
  bool single_byte = false;
  friend bool operator==(const TextEncoding& a, const TextEncoding& b) { return a.name == b.name; }
};

// The encoding a WHATWG label names (ASCII case-insensitive, surrounding blanks ignored); none
// for a label outside our table.
[[nodiscard]] const TextEncoding* encoding_for_label(std::string_view label);
[[nodiscard]] const TextEncoding& utf8_encoding();
[[nodiscard]] const TextEncoding& console_encoding_for_code_page(std::uint32_t code_page);
// The code page that stands for a locale's character set (nl_langinfo(CODESET)).
[[nodiscard]] std::uint32_t code_page_for_codeset(std::string_view codeset);
// The encoding of the system's code page, worked out once per run on first use.
[[nodiscard]] const TextEncoding& ansi_code_page_encoding();
// Tests replace the code page that ansi_code_page_encoding stands for; none: the locale's.
void set_ansi_code_page_for_testing(std::optional<std::uint32_t> code_page);

// Decodes bytes with the encoding, malformed input as U+FFFD.
[[nodiscard]] std::string decode_with_encoding(std::string_view bytes,
                                               const TextEncoding& encoding);

// The length of a multi-byte UTF-8 character cut short at the very end of the bytes (0 when
// the bytes do not end that way).
[[nodiscard]] std::size_t incomplete_utf8_tail(std::string_view bytes);

[[nodiscard]] std::string decode_game_output_line(std::string_view raw);
// The same with the code page given rather than the system's.
[[nodiscard]] std::string decode_game_output_line(std::string_view raw,
                                                  const TextEncoding& code_page);
// The same into `out`, whose storage is used again (what it held is replaced).
void decode_game_output_line_into(std::string_view raw, const TextEncoding& code_page,
                                  std::string& out);

}  // namespace tessaron::core
