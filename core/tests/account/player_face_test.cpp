/*
 * Tests the profile helpers: strict Base64 decoding, reading a skin address out of a profile body
 * whose "textures" property holds Base64 JSON, building a profile address from a base and a UUID,
 * and deciding which skin addresses may be fetched. The helpers below splice an encoded payload
 * into one fixed JSON shape, so each table row can vary a single defect. Each row pairs an input
 * with the expected optional result, and the row's name or text is streamed into the failure
 * message.
 */
#include "tessaron/core/account/player_face.hpp"

#include <gmock/gmock.h>

#include "tessaron/core/base/base64.hpp"

namespace tessaron::core {
namespace {

// nested(3) gives "[[[]]]", an empty array wrapped depth times, used to reach the reader's nesting
// limit.
std::string nested(int depth) {
  return std::string(static_cast<std::size_t>(depth), '[') +
         std::string(static_cast<std::size_t>(depth), ']');
}

std::string profile_with_value(const std::string& value) {
  return R"({"id":"x","properties":[{"name":"textures","value":")" + value + R"("}]})";
}

std::string textures(const std::string& payload) {
  // base64_encode pads, so this body carries text that strict decoding accepts.
  return profile_with_value(base64_encode(payload));
}

// The Base64 of `payload` (blank-padded until its text needs "=") without its padding.
std::string unpadded(std::string payload) {
  while (payload.size() % 3 == 0) payload += ' ';
  // For example, a 6-byte payload gets one blank, encodes to 12 characters ending in "==", and
  // comes back as 10 characters; without the blanks a length divisible by 3 would have no padding
  // to strip.
  std::string text = base64_encode(payload);
  while (text.ends_with('=')) text.pop_back();
  return text;
}

// Only padded text in the standard alphabet decodes, and its leftover bits must be zero; every
// other row is refused as a whole rather than decoded in part.
TEST(Base64, StrictDecodingRefusesEverythingButPaddedStandardText) {
  struct Case {
    std::string text;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"", ""},
      {"Zg==", "f"},
      {"Zm8=", "fo"},
      {"Zm9v", "foo"},
      {"+/8=", "\xfb\xff"},
      {"Zg", std::nullopt},     // padding missing
      {"Zh==", std::nullopt},   // bits after the last byte
      {"Zm9=", std::nullopt},   // the same with one "="
      {"Zm 9v", std::nullopt},  // inner blank
      {"Zg=a", std::nullopt},   // padding inside
      {"====", std::nullopt},
      {"Zm9v\n", std::nullopt},  // not trimmed here
      {"-_8=", std::nullopt},    // URL alphabet
  };
  for (const Case& c : cases) {
    // std::nullopt in a row means the text is refused.
    EXPECT_EQ(base64_decode_strict(c.text), c.want) << c.text;
  }
  // Encoding and then strictly decoding must give back the same bytes, across the lengths that
  // leave remainders of 0, 1 and 2.
  for (const std::string bytes : {"", "a", "ab", "abc", "\x00\xff\x10\x80"}) {
    EXPECT_EQ(base64_decode_strict(base64_encode(bytes)), bytes);
  }
  // Pins the encoder to "+" and "/", the counterpart of the "+/8=" decode row.
  EXPECT_EQ(base64_encode("\xfb\xff"), "+/8=");
}

// Whitespace around the Base64, including Unicode blanks written as JSON escapes, is trimmed, but
// a line feed inside it is refused. The "textures" name must match case exactly, and the first
// matching property wins. Duplicate keys, a property without a value, and non-blank text after the
// body all refuse the whole body.
TEST(SkinUrlFromProfile, ReadsTheFirstTexturesPropertyAndRefusesEveryDefect) {
  const std::string skin = R"({"textures":{"SKIN":{"url":"https://skins.example/a.png"}}})";
  const std::string url = "https://skins.example/a.png";
  // Encoded once here and reused by the rows that splice it into hand-built bodies.
  const std::string b64 = base64_encode(skin);
  struct Case {
    std::string name;
    std::string body;
    std::optional<std::string> want;
  };
  // The "array forms" row shows that the profile and its payload may be arrays, with the property
  // written as a ["textures", value] pair; the too-long and too-short rows further down show it
  // must have exactly two elements.
  const Case cases[] = {
      {"object form", textures(skin), url},
      {"array forms",
       R"([[["textures",")" + base64_encode(R"([[["https://skins.example/a.png"]]])") + R"("]]])",
       url},
      {"extra keys skipped",
       R"({"x":{"y":[1,{"z":null}]},"properties":[{"name":"cape","value":"e30=","signature":"s"},)"
       R"({"name":"textures","value":")" +
           base64_encode(
               R"({"timestamp":1,"textures":{"CAPE":{},"SKIN":{"url":"u","metadata":{}}}})") +
           R"("}]})",
       "u"},
      {"first textures wins",
       R"({"properties":[{"name":"textures","value":")" + b64 +
           R"("},{"name":"textures","value":")" +
           base64_encode(R"({"textures":{"SKIN":{"url":"other"}}})") + R"("}]})",
       url},
      {"line feeds around the Base64", profile_with_value("\\n" + b64 + "\\n"), url},
      {"unicode blanks around the Base64", profile_with_value("\\u00a0\\u2003" + b64 + " "), url},
      {"trailing blanks", textures(skin) + " \r\n\t", url},
      {"empty body", "", std::nullopt},
      {"not JSON", "<html>", std::nullopt},
      {"no properties", R"({"id":"x","name":"n"})", std::nullopt},
      {"other case", R"({"properties":[{"name":"Textures","value":")" + b64 + R"("}]})",
       std::nullopt},
      {"no padding", profile_with_value(unpadded(skin)), std::nullopt},
      {"inner line feed", profile_with_value(b64.substr(0, 8) + "\\n" + b64.substr(8)),
       std::nullopt},
      {"payload not JSON", profile_with_value(base64_encode("nope")), std::nullopt},
      {"SKIN null", textures(R"({"textures":{"SKIN":null}})"), std::nullopt},
      {"no SKIN", textures(R"({"textures":{"CAPE":{"url":"c"}}})"), std::nullopt},
      {"no textures in payload", textures(R"({"timestamp":1})"), std::nullopt},
      {"empty url", textures(R"({"textures":{"SKIN":{"url":""}}})"), std::nullopt},
      {"url not a string", textures(R"({"textures":{"SKIN":{"url":7}}})"), std::nullopt},
      {"duplicate properties",
       R"({"properties":[],"properties":[{"name":"textures","value":")" + b64 + R"("}]})",
       std::nullopt},
      {"duplicate url", textures(R"({"textures":{"SKIN":{"url":"a","url":"b"}}})"), std::nullopt},
      {"property without value",
       R"({"properties":[{"name":"cape"},{"name":"textures","value":")" + b64 + R"("}]})",
       std::nullopt},
      {"array form too long", R"([[["textures",")" + b64 + R"(","extra"]]])", std::nullopt},
      {"array form too short", R"([[["textures"]]])", std::nullopt},
      {"trailing characters", textures(skin) + " x", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(skin_url_from_profile(c.body), c.want) << c.name;
  }
}

// The accepted body has 127 levels in all: the profile object plus 126 arrays.
TEST(SkinUrlFromProfile, NestingUpTo127LevelsIsReadAndDeeperIsRefused) {
  const std::string skin = R"({"textures":{"SKIN":{"url":"u"}}})";
  // The profile object is one level, so a skipped value may nest 126 deep.
  const std::string ok = R"({"x":)" + nested(126) +
                         R"(,"properties":[{"name":"textures","value":")" + base64_encode(skin) +
                         R"("}]})";
  EXPECT_EQ(skin_url_from_profile(ok), "u");
  const std::string deep = R"({"x":)" + nested(127) +
                           R"(,"properties":[{"name":"textures","value":")" + base64_encode(skin) +
                           R"("}]})";
  // A single level past the limit refuses the whole body, even though its textures property is
  // well formed.
  EXPECT_EQ(skin_url_from_profile(deep), std::nullopt);
  // Brackets inside strings do not count.
  EXPECT_EQ(skin_url_from_profile(R"({"x":")" + std::string(200, '[') + R"(\"",)" +
                                  textures(skin).substr(1)),
            "u");
}

TEST(ProfileUrl, JoinsTheBaseAndTheUuidWithoutDashesAndRefusesOtherUuids) {
  const std::string hex = "0123456789abcdefABCDEF0123456789";
  EXPECT_EQ(profile_url("http://h/api//", "01234567-89ab-cdef-ABCD-EF0123456789"),
            "http://h/api/yggdrasil/sessionserver/session/minecraft/profile/" + hex);
  EXPECT_EQ(profile_url("http://h", hex),
            "http://h/yggdrasil/sessionserver/session/minecraft/profile/" + hex);
  for (const std::string bad :
       {"", "0123", "0123456789abcdef0123456789abcdeg", "../../../objects/x/0123456789abcdef012",
        "0123456789abcdef0123456789abcdef0", "0123456789abcdef%2F3456789abcd"}) {
    EXPECT_EQ(profile_url("http://h", bad), std::nullopt) << bad;
  }
}

// http and https in any letter case pass, and so does text with no scheme; file, ftp, gopher and
// data are refused.
TEST(SkinAddress, OnlyWebSchemesAreFetched) {
  for (const std::string ok : {"https://a/b.png", "HTTP://127.0.0.1/x", "relative/path"}) {
    EXPECT_TRUE(is_web_address(ok)) << ok;
  }
  for (const std::string bad :
       {"file:///etc/passwd", "ftp://h/x", "FILE:/x", "gopher://h", "data:image/png;base64,AA=="}) {
    EXPECT_FALSE(is_web_address(bad)) << bad;
  }
}

}  // namespace
}  // namespace tessaron::core
