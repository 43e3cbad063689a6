#include "tessaron/core/gamelog/decode.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tessaron/core/base/utf8.hpp"

namespace tessaron::core {
namespace {

const std::string kEllipsis = "\xE2\x80\xA6";
const std::string kReplacement = "\xEF\xBF\xBD";

TEST(DecodeGameOutputLine, CleansLines) {
  struct Case {
    std::string raw;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"plain\r\n", "plain"},
      {"plain\n", "plain"},
      {"plain\r", "plain"},
      {"two\n\n", "two"},  // only one line feed goes with the ending; the other is a control
      {"in\rside", "inside"},
      {"tab\there", "tab\there"},
      {"\x1B[31mred\x1B[0m", "red"},
      {"\x1B[1;32;40mbold", "bold"},
      {"\x1B]0;title\x07text", "text"},
      {"\x1B]0;title\x1B\\text", "text"},
      {"\x1B]0;title\x1Bxtext", "xtext"},  // the ESC ends the OSC, the next one is plain
      {"\x1B]0;a\x1B\x1B[31mred", "red"},  // ... or starts a new sequence
      {"a\x1B[31", "a"},                   // unclosed: the rest of the line goes
      {"a\x1B]0;never closed", "a"},
      {"a\x1B(Bb",
       "a"
       "Bb"},  // ESC and the one character after it
      {"end\x1B", "end"},
      {"\xC2\xA7"
       "aGreen \xC2\xA7lbold\xC2\xA7r.",
       "Green bold."},
      {"cost 5\xC2\xA7", "cost 5\xC2\xA7"},
      {"\xC2\xA7 blank", "\xC2\xA7 blank"},
      {"\xC2\xA7\xC2\xA7"
       "a",
       "\xC2\xA7"},  // the first stays, the second takes the letter
      {std::string("nul\0bel\x07"
                   "del\x7F",
                   12),
       "nulbeldel"},
      {"c1\xC2\x85"
       "x",
       "c1x"},
      {"Привет, мир", "Привет, мир"},
      {"cut \xD0", "cut " + kReplacement},
      {"cut \xE2\x82", "cut " + kReplacement},
      {"", ""},
      {"\r\n", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decode_game_output_line(c.raw, utf8_encoding()), c.text) << c.raw;
  }
}

TEST(DecodeGameOutputLine, CapsTheLengthInCharacters) {
  EXPECT_EQ(decode_game_output_line(std::string(10'000, 'a')), std::string(8'192, 'a') + kEllipsis);
  EXPECT_EQ(decode_game_output_line(std::string(8'192, 'a')), std::string(8'192, 'a'));
  EXPECT_EQ(decode_game_output_line(std::string(8'192, 'a') + "\n"), std::string(8'192, 'a'));
  // Whatever is left counts, even a character that would have been dropped.
  EXPECT_EQ(decode_game_output_line(std::string(8'192, 'a') + "\x1B[0m"),
            std::string(8'192, 'a') + kEllipsis);
  // Dropped characters do not count; a TAB does; the cap counts characters, not bytes.
  EXPECT_EQ(decode_game_output_line("\x1B[31m" + std::string(8'192, '\t')),
            std::string(8'192, '\t'));
  std::string cyrillic;
  for (int i = 0; i < 8'200; ++i) cyrillic += "ж";
  std::string capped;
  for (int i = 0; i < 8'192; ++i) capped += "ж";
  EXPECT_EQ(decode_game_output_line(cyrillic), capped + kEllipsis);
}

TEST(DecodeGameOutputLine, InvalidBytesTakeTheCodePage) {
  const TextEncoding& cp1251 = console_encoding_for_code_page(1251);
  // "Привет" in windows-1251, a colour code after it.
  const std::string raw =
      "\xCF\xF0\xE8\xE2\xE5\xF2 \xA7"
      "ax\r\n";
  EXPECT_EQ(decode_game_output_line(raw, cp1251), "Привет x");
  // The system's code page, injected.
  set_ansi_code_page_for_testing(1251);
  EXPECT_EQ(decode_game_output_line(raw), "Привет x");
  set_ansi_code_page_for_testing(20866);
  EXPECT_EQ(decode_game_output_line("\xF0\xD2\xC9\xD7\xC5\xD4"), "Привет");
  set_ansi_code_page_for_testing(std::nullopt);
  // A cut at the end alone stays UTF-8, whatever the code page.
  EXPECT_EQ(decode_game_output_line("Привет \xD0", cp1251), "Привет " + kReplacement);
  // A lone continuation byte at the end is an invalid sequence, not a cut.
  EXPECT_EQ(decode_game_output_line("ab\x80", console_encoding_for_code_page(1252)), "ab€");
}

TEST(DecodeGameOutputLine, OnlyWellFormedUtf8StaysUtf8) {
  // Each sample is followed by a letter, so that none is a character cut at the end.
  const std::vector<std::string> samples = {
      "\xC2\xA9z",         "\xC1\xBFz",         "\xE0\xA0\x80z",     "\xE0\x9F\xBFz",
      "\xED\x9F\xBFz",     "\xED\xA0\x80z",     "\xEF\xBF\xBFz",     "\xF0\x90\x80\x80z",
      "\xF0\x8F\xBF\xBFz", "\xF4\x8F\xBF\xBFz", "\xF4\x90\x80\x80z", "\xF5\x80\x80\x80z",
      "\xE2\x28\xA1z",     "a\xC3\xA9 Привет",  "\xF0\x9F\x98\x80z", "\xF0\x9F\x98z",
  };
  const TextEncoding& cp1252 = console_encoding_for_code_page(1252);
  for (const auto& raw : samples) {
    const std::string text = decode_game_output_line(raw, cp1252);
    if (utf8::is_valid(raw)) {
      EXPECT_EQ(text, raw);
    } else {
      EXPECT_NE(text, raw);
      EXPECT_TRUE(utf8::is_valid(text));
    }
  }
}

TEST(DecodeGameOutputLine, KeepsNoMoreStorageThanTheTextNeeds) {
  // A piece of 64 KiB that cleaning empties, and a short line decoded into the storage of a long
  // one: the ring's limits count text, so what a line keeps must follow its text.
  std::string escapes;
  while (escapes.size() < 65'536) escapes += "\x1B[0m";
  const TextEncoding& cp1252 = console_encoding_for_code_page(1252);
  std::string out;
  decode_game_output_line_into(escapes, cp1252, out);
  EXPECT_EQ(out, "");
  EXPECT_LE(out.capacity(), 256u);
  out.assign(40'000, 'x');
  decode_game_output_line_into("short\n", cp1252, out);
  EXPECT_EQ(out, "short");
  EXPECT_LE(out.capacity(), 266u);
  decode_game_output_line_into(std::string(10'000, 'a'), cp1252, out);
  EXPECT_EQ(out, std::string(8'192, 'a') + kEllipsis);
  EXPECT_LE(out.capacity(), 2 * out.size() + 256);
}

TEST(CodePages, MapToTheirEncodings) {
  struct Case {
    std::uint32_t code_page;
    const char* name;
  };
  const std::vector<Case> cases = {
      {65001, "UTF-8"},       {866, "IBM866"},        {932, "Shift_JIS"},     {936, "GBK"},
      {949, "EUC-KR"},        {950, "Big5"},          {20866, "KOI8-R"},      {21866, "KOI8-U"},
      {1251, "windows-1251"}, {1250, "windows-1250"}, {1258, "windows-1258"}, {874, "windows-874"},
      {437, "windows-1252"},  {1259, "windows-1252"}, {0, "windows-1252"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(console_encoding_for_code_page(c.code_page).name, c.name) << c.code_page;
  }
  struct Codeset {
    const char* codeset;
    std::uint32_t code_page;
  };
  const std::vector<Codeset> codesets = {
      {"UTF-8", 65001},    {"utf8", 65001},          {"CP1251", 1251},     {"KOI8-R", 20866},
      {"KOI8-U", 21866},   {"IBM866", 866},          {"GB18030", 936},     {"EUC-KR", 949},
      {"BIG5-HKSCS", 950}, {"ANSI_X3.4-1968", 1252}, {"ISO-8859-5", 1252}, {"", 1252},
  };
  for (const auto& c : codesets) {
    EXPECT_EQ(code_page_for_codeset(c.codeset), c.code_page) << c.codeset;
  }
}

TEST(CodePages, DecodersReplaceMalformedInput) {
  // windows-1252 leaves 0x81 undefined: the WHATWG table gives the C1 control of that number.
  EXPECT_EQ(decode_with_encoding("a\x81"
                                 "b",
                                 console_encoding_for_code_page(1252)),
            "a\xC2\x81"
            "b");
  // Shift_JIS: a lead byte before an ASCII letter is malformed, the letter survives; a lead
  // byte at the end is one U+FFFD.
  const TextEncoding& sjis = console_encoding_for_code_page(932);
  EXPECT_EQ(decode_with_encoding("\x82\xA0", sjis), "あ");
  EXPECT_EQ(decode_with_encoding("x\x82", sjis), "x" + kReplacement);
  EXPECT_EQ(decode_with_encoding("\xFF"
                                 "a",
                                 console_encoding_for_code_page(936)),
            kReplacement + "a");
}

TEST(CodePages, DecodersGiveBackWhatTheyHeldAtTheEnd) {
  // windows-1258 holds a base letter back in case a combining mark follows it.
  struct Case {
    std::string bytes;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"abc\xE0", "abcà"},       // the last letter alone
      {"ta\xCCz", "tàz"},        // a letter and its grave accent composed, then one more letter
      {"a\x81z", "a\xC2\x81z"},  // a letter held when an undefined byte comes
  };
  const TextEncoding& cp1258 = console_encoding_for_code_page(1258);
  for (const auto& c : cases) EXPECT_EQ(decode_with_encoding(c.bytes, cp1258), c.text) << c.bytes;
}

TEST(IncompleteUtf8Tail, FindsOnlyATruePrefixAtTheEnd) {
  EXPECT_EQ(incomplete_utf8_tail("ab\xD0"), 1u);
  EXPECT_EQ(incomplete_utf8_tail("ab\xE2\x82"), 2u);
  EXPECT_EQ(incomplete_utf8_tail("ab\xF0\x9F\x98"), 3u);
  EXPECT_EQ(incomplete_utf8_tail("ab\xD0\x96"), 0u);
  EXPECT_EQ(incomplete_utf8_tail("ab\x80"), 0u);
  EXPECT_EQ(incomplete_utf8_tail("ab\xE0\x80"), 0u);  // no character starts E0 80
  EXPECT_EQ(incomplete_utf8_tail(""), 0u);
}

}  // namespace
}  // namespace tessaron::core
