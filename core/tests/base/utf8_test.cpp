/*
 * Tests the UTF-8 helpers: strict validation, lossy decoding that puts U+FFFD in place of bad
 * input, and trimming of Unicode White_Space. Trimming is tested both on decoded code-point
 * strings and directly on bytes, where ill-formed bytes must survive untouched.
 */
#include "tessaron/core/base/utf8.hpp"

#include <gtest/gtest.h>

namespace tessaron::core::utf8 {
namespace {

TEST(Utf8, ValidatesWellFormedOnly) {
  struct Case {
    std::string bytes;
    bool valid;
  };
  // Each invalid case breaks exactly one rule: an overlong form, an encoded surrogate, a code
  // point past U+10FFFF, a truncated sequence, and a stray continuation byte.
  const Case cases[] = {
      {"", true},
      {"plain ascii", true},
      {"Сумрак \u20ac \U0001F600", true},
      {"\xc0\xaf", false},          // overlong "/"
      {"\xed\xa0\x80", false},      // surrogate
      {"\xf4\x90\x80\x80", false},  // above U+10FFFF
      {"\xe2\x82", false},          // truncated
      {"\x80", false},              // lone continuation
  };
  for (const auto& c : cases) EXPECT_EQ(is_valid(c.bytes), c.valid) << c.bytes;
}

TEST(Utf8, LossyDecodingReplacesEachBadSequence) {
  // The cut-off two-byte start of a three-byte sequence becomes a single U+FFFD, while each lone
  // continuation byte in "\x80\x80" gets its own.
  EXPECT_EQ(decode_lossy("a\xe2\x82" "b"), "a\uFFFD" "b");
  EXPECT_EQ(decode_lossy("\x80\x80"), "\uFFFD\uFFFD");
  EXPECT_EQ(decode_lossy("ok \u20ac"), "ok \u20ac");
}

TEST(Utf8, TrimsUnicodeWhiteSpace) {
  EXPECT_EQ(trim(U"\u00a0\u3000 x y\u2029\t"), U"x y");
  // A leading U+200B survives because it is not White_Space.
  EXPECT_EQ(trim(U"\u200b x"), U"\u200b x");  // zero width space is not White_Space
  EXPECT_EQ(encode(*decode("Сумрак")), "Сумрак");
}

TEST(Utf8, TrimsWhiteSpaceOffBytesAndKeepsIllFormedOnesAsText) {
  using namespace std::string_view_literals;
  EXPECT_EQ(trim("\u00a0\u3000 x y\u2029\t"sv), "x y"sv);
  EXPECT_EQ(trim(" \t\u3000"sv), ""sv);
  EXPECT_EQ(trim(""sv), ""sv);
  // Byte trimming removes only complete white-space sequences. The lone C2 and the E3 80 pair are
  // ill-formed, so they stay as text and bound what gets trimmed.
  EXPECT_EQ(trim(" \xC2 x \xE3\x80 "sv), "\xC2 x \xE3\x80"sv) << "a cut-off U+00A0 or U+3000";
  EXPECT_EQ(trim("\u200b x\u200b"sv), "\u200b x\u200b"sv);
}

}  // namespace
}  // namespace tessaron::core::utf8
