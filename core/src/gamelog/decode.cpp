#include "tessaron/core/gamelog/decode.hpp"

#include <iconv.h>
#include <langinfo.h>
#include <locale.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <mutex>

#include "tessaron/core/base/ascii.hpp"
#include "tessaron/core/base/utf8.hpp"

namespace tessaron::core {
namespace {

constexpr TextEncoding kUtf8{"UTF-8", "", false};

constexpr std::array<TextEncoding, 17> kEncodings = {{
    {"IBM866", "IBM866", true},
    {"KOI8-R", "KOI8-R", true},
    {"KOI8-U", "KOI8-U", true},
    {"windows-874", "CP874", true},
    {"windows-1250", "CP1250", true},
    {"windows-1251", "CP1251", true},
    {"windows-1252", "CP1252", true},
    {"windows-1253", "CP1253", true},
    {"windows-1254", "CP1254", true},
    {"windows-1255", "CP1255", true},
    {"windows-1256", "CP1256", true},
    {"windows-1257", "CP1257", true},
    {"windows-1258", "CP1258", true},
    {"Shift_JIS", "WINDOWS-31J", false},
    // The WHATWG gbk decoder is the gb18030 one; its euc-kr is the Windows 949 extension; its
    // big5 includes the Hong Kong additions.
    {"GBK", "GB18030", false},
    {"EUC-KR", "CP949", false},
    {"Big5", "BIG5-HKSCS", false},
}};

const TextEncoding& named(std::string_view name) {
  for (const auto& e : kEncodings) {
    if (e.name == name) return e;
  }
  return kUtf8;
}

struct Label {
  std::string_view label;
  std::string_view encoding;
};

// The labels the code-page table produces, and the usual other names of the same encodings.
constexpr std::array<Label, 30> kLabels = {{
    {"utf-8", "UTF-8"},
    {"utf8", "UTF-8"},
    {"ibm866", "IBM866"},
    {"866", "IBM866"},
    {"cp866", "IBM866"},
    {"koi8-r", "KOI8-R"},
    {"koi8", "KOI8-R"},
    {"koi8-u", "KOI8-U"},
    {"windows-874", "windows-874"},
    {"tis-620", "windows-874"},
    {"windows-1250", "windows-1250"},
    {"windows-1251", "windows-1251"},
    {"windows-1252", "windows-1252"},
    {"windows-1253", "windows-1253"},
    {"windows-1254", "windows-1254"},
    {"windows-1255", "windows-1255"},
    {"windows-1256", "windows-1256"},
    {"windows-1257", "windows-1257"},
    {"windows-1258", "windows-1258"},
    {"iso-8859-1", "windows-1252"},
    {"us-ascii", "windows-1252"},
    {"shift_jis", "Shift_JIS"},
    {"windows-31j", "Shift_JIS"},
    {"gbk", "GBK"},
    {"gb2312", "GBK"},
    {"euc-kr", "EUC-KR"},
    {"windows-949", "EUC-KR"},
    {"big5", "Big5"},
    {"big5-hkscs", "Big5"},
    {"x-cp1251", "windows-1251"},
}};

std::atomic<const TextEncoding*> g_injected{nullptr};

const TextEncoding& locale_encoding() {
  static const TextEncoding* encoding = [] {
    // The environment's locale, read without changing the process's own.
    std::string codeset;
    if (const locale_t loc = ::newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(0))) {
      codeset = ::nl_langinfo_l(CODESET, loc);
      ::freelocale(loc);
    }
    return &console_encoding_for_code_page(code_page_for_codeset(codeset));
  }();
  return *encoding;
}

void append_replacement(std::string& out) {
  out += "\xEF\xBF\xBD";
}

// The character at `pos` of valid UTF-8: its value and length.
utf8::Decoded char_at(std::string_view text, std::size_t pos) {
  const auto b = static_cast<unsigned char>(text[pos]);
  if (b < 0x80) return {b, 1};
  return utf8::decode_at(text, pos);
}

bool is_ascii_alnum(char32_t c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Where the text goes on after an ESC whose next character is at `pos`.
std::size_t skip_escape(std::string_view text, std::size_t pos) {
  const std::size_t n = text.size();
  if (pos >= n) return n;
  const char introducer = text[pos];
  if (introducer == '[') {
    for (std::size_t j = pos + 1; j < n; ++j) {
      const auto c = static_cast<unsigned char>(text[j]);
      if (c >= 0x40 && c <= 0x7E) return j + 1;
    }
    return n;
  }
  if (introducer == ']') {
    for (std::size_t j = pos + 1; j < n; ++j) {
      if (text[j] == '\x07') return j + 1;
      if (text[j] == '\x1B') return j + 1 < n && text[j + 1] == '\\' ? j + 2 : j + 1;
    }
    return n;
  }
  return pos + char_at(text, pos).length;
}

// The length of the character whose first byte this is (the text is valid UTF-8).
std::size_t char_length(unsigned char lead) {
  return lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
}

// Whether the eight bytes are all printable ASCII (no control, DEL or byte past ASCII). The
// zero-byte tests may see a byte that is fine as bad, never the other way round.
bool plain_ascii_word(const char* bytes) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
  std::uint64_t x;
  std::memcpy(&x, bytes, 8);
  const std::uint64_t below_space = (x - 0x20 * kOnes) & ~x & kHigh;
  const std::uint64_t del = x ^ (0x7F * kOnes);
  const std::uint64_t is_del = (del - kOnes) & ~del & kHigh;
  return ((x & kHigh) | below_space | is_del) == 0;
}

// Escape sequences, colour codes and control characters out; at most the cap of characters.
// Works on the bytes of valid UTF-8: the only characters it looks at are ASCII, U+00A7 (C2 A7)
// and the C1 controls (C2 80 to C2 9F); every other character is copied as it stands, in runs.
void clean_text(std::string_view text, std::string& out) {
  out.clear();
  out.reserve(text.size());
  std::size_t count = 0;
  std::size_t i = 0;
  const std::size_t n = text.size();
  while (i < n) {
    // A run of characters that go to the output unchanged: eight plain ASCII bytes at a time
    // while they last, then character by character.
    std::size_t run_end = i;
    while (run_end + 8 <= n && count + 8 <= kGameLineCharCap &&
           plain_ascii_word(text.data() + run_end)) {
      run_end += 8;
      count += 8;
    }
    while (run_end < n && count < kGameLineCharCap) {
      const auto b = static_cast<unsigned char>(text[run_end]);
      if (b < 0x80) {
        if (b < 0x20 || b == 0x7F) break;
      } else if (b == 0xC2 && run_end + 1 < n) {
        const auto next = static_cast<unsigned char>(text[run_end + 1]);
        if (next <= 0x9F || next == 0xA7) break;
      }
      run_end += char_length(b);
      ++count;
    }
    out.append(text.data() + i, run_end - i);
    i = run_end;
    if (i >= n) break;
    if (count == kGameLineCharCap) {
      out += "\xE2\x80\xA6";
      break;
    }
    const auto [c, length] = char_at(text, i);
    if (c == 0x1B) {
      i = skip_escape(text, i + length);
      continue;
    }
    if (c == 0xA7) {
      if (i + length < n && is_ascii_alnum(static_cast<unsigned char>(text[i + length]))) {
        i += length + 1;
        continue;
      }
      out.append(text.substr(i, length));
      ++count;
      i += length;
      continue;
    }
    if (c == '\t') {
      out += '\t';
      ++count;
    }
    // Every other control character is dropped.
    i += length;
  }
}

// utf8::is_valid with a fast path for ASCII, which most game output is: eight bytes at a time.
bool is_valid_utf8(std::string_view text) {
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    if (i + 8 <= n) {
      std::uint64_t word;
      std::memcpy(&word, text.data() + i, 8);
      if ((word & 0x8080808080808080ULL) == 0) {
        i += 8;
        continue;
      }
    }
    const auto lead = static_cast<unsigned char>(text[i]);
    if (lead < 0x80) {
      ++i;
      continue;
    }
    // A well-formed sequence: the first byte after the lead has a narrower range for E0, ED,
    // F0 and F4 (no overlong forms, surrogates or code points past U+10FFFF).
    std::size_t follow = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
      follow = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      follow = 2;
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      follow = 3;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    } else {
      return false;
    }
    if (i + follow >= n) return false;
    const auto first = static_cast<unsigned char>(text[i + 1]);
    if (first < low || first > high) return false;
    for (std::size_t k = 2; k <= follow; ++k) {
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
    }
    i += follow + 1;
  }
  return true;
}

}  // namespace

const TextEncoding* encoding_for_label(std::string_view label) {
  const std::string wanted = ascii_lower(trim_ascii_space(label));
  for (const auto& l : kLabels) {
    if (l.label == wanted) return l.encoding == "UTF-8" ? &kUtf8 : &named(l.encoding);
  }
  return nullptr;
}

const TextEncoding& utf8_encoding() {
  return kUtf8;
}

const TextEncoding& console_encoding_for_code_page(std::uint32_t code_page) {
  std::string label;
  switch (code_page) {
    case 65001:
      return kUtf8;
    case 866:
      label = "ibm866";
      break;
    case 932:
      label = "shift_jis";
      break;
    case 936:
      label = "gbk";
      break;
    case 949:
      label = "euc-kr";
      break;
    case 950:
      label = "big5";
      break;
    case 20866:
      label = "koi8-r";
      break;
    case 21866:
      label = "koi8-u";
      break;
    default:
      label = "windows-" + std::to_string(code_page);
      break;
  }
  if (const TextEncoding* e = encoding_for_label(label)) return *e;
  return named("windows-1252");
}

std::uint32_t code_page_for_codeset(std::string_view codeset) {
  std::string key;
  for (const char c : codeset) {
    if (c == '-' || c == '_' || c == ' ') continue;
    key += c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
  }
  struct Known {
    std::string_view key;
    std::uint32_t code_page;
  };
  static constexpr std::array<Known, 14> kKnown = {{
      {"UTF8", 65001},
      {"KOI8R", 20866},
      {"KOI8U", 21866},
      {"IBM866", 866},
      {"SHIFTJIS", 932},
      {"SJIS", 932},
      {"WINDOWS31J", 932},
      {"GBK", 936},
      {"GB2312", 936},
      {"GB18030", 936},
      {"EUCKR", 949},
      {"BIG5", 950},
      {"BIG5HKSCS", 950},
      {"TIS620", 874},
  }};
  for (const auto& k : kKnown) {
    if (k.key == key) return k.code_page;
  }
  // "CP1251", "WINDOWS1251", "CP866": the number itself.
  for (const std::string_view prefix : {"WINDOWS", "CP"}) {
    if (key.starts_with(prefix) && key.size() > prefix.size()) {
      std::uint32_t number = 0;
      const char* first = key.data() + prefix.size();
      const char* last = key.data() + key.size();
      const auto [end, ec] = std::from_chars(first, last, number);
      if (ec == std::errc() && end == last) return number;
    }
  }
  return 1252;
}

const TextEncoding& ansi_code_page_encoding() {
  if (const TextEncoding* injected = g_injected.load(std::memory_order_acquire)) return *injected;
  return locale_encoding();
}

void set_ansi_code_page_for_testing(std::optional<std::uint32_t> code_page) {
  g_injected.store(code_page ? &console_encoding_for_code_page(*code_page) : nullptr,
                   std::memory_order_release);
}

std::string decode_with_encoding(std::string_view bytes, const TextEncoding& encoding) {
  if (encoding.iconv_name.empty()) return utf8::decode_lossy(bytes);
  const std::string from(encoding.iconv_name);
  iconv_t cd = ::iconv_open("UTF-8", from.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) return utf8::decode_lossy(bytes);
  std::string out;
  out.reserve(bytes.size() * 2);
  std::array<char, 4096> buffer;
  // Some decoders (windows-1258) hold a character back until they know what follows it: this
  // writes out what is held and returns the decoder to its initial state.
  const auto flush = [&] {
    char* dst = buffer.data();
    std::size_t dst_left = buffer.size();
    ::iconv(cd, nullptr, nullptr, &dst, &dst_left);
    out.append(buffer.data(), buffer.size() - dst_left);
  };
  char* in = const_cast<char*>(bytes.data());
  std::size_t in_left = bytes.size();
  while (in_left > 0) {
    char* dst = buffer.data();
    std::size_t dst_left = buffer.size();
    const std::size_t rc = ::iconv(cd, &in, &in_left, &dst, &dst_left);
    const int error = errno;
    out.append(buffer.data(), buffer.size() - dst_left);
    if (rc != static_cast<std::size_t>(-1) || error == E2BIG) continue;
    // What came before the malformed byte goes out before its replacement.
    flush();
    const auto b = static_cast<unsigned char>(*in);
    if (encoding.single_byte && b >= 0x80 && b <= 0x9F) {
      utf8::append(out, b);
    } else {
      append_replacement(out);
    }
    ++in;
    --in_left;
    // A multi-byte character cut short at the end is one U+FFFD.
    if (error == EINVAL) break;
  }
  flush();
  ::iconv_close(cd);
  return out;
}

std::size_t incomplete_utf8_tail(std::string_view bytes) {
  const std::size_t n = bytes.size();
  for (std::size_t back = 1; back <= 3 && back <= n; ++back) {
    const auto b = static_cast<unsigned char>(bytes[n - back]);
    if ((b & 0xC0) == 0x80) continue;
    if (b < 0xC2 || b > 0xF4) return 0;
    const std::size_t need = b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    if (back >= need) return 0;
    // Only a true prefix of a character counts (E0 80 is no start of one).
    const auto piece = utf8::decode_at(bytes, n - back);
    return piece.code_point == utf8::kInvalid && piece.length == back ? back : 0;
  }
  return 0;
}

std::string decode_game_output_line(std::string_view raw) {
  return decode_game_output_line(raw, ansi_code_page_encoding());
}

std::string decode_game_output_line(std::string_view raw, const TextEncoding& code_page) {
  std::string text;
  decode_game_output_line_into(raw, code_page, text);
  return text;
}

void decode_game_output_line_into(std::string_view raw, const TextEncoding& code_page,
                                  std::string& out) {
  if (raw.ends_with('\n')) raw.remove_suffix(1);
  if (raw.ends_with('\r')) raw.remove_suffix(1);
  if (is_valid_utf8(raw)) {
    clean_text(raw, out);
  } else if (const std::size_t tail = incomplete_utf8_tail(raw);
             tail > 0 && is_valid_utf8(raw.substr(0, raw.size() - tail))) {
    std::string text(raw.substr(0, raw.size() - tail));
    append_replacement(text);
    clean_text(text, out);
  } else {
    clean_text(decode_with_encoding(raw, code_page), out);
  }
  // A line that cleaning made much shorter than its bytes (a long run of escape sequences, or
  // the length cap) keeps no more storage than it needs: the ring's limits count text, not room.
  if (out.capacity() > 2 * out.size() + 256) out.shrink_to_fit();
}

}  // namespace tessaron::core
