// The pure parts of the server ping: the address split, the VarInt coding, the request bytes
// and the reading of the status document.
#include "tessaron/core/status/server_ping.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace tessaron::core::status {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Turns text into its bytes one for one, to build expected frames.
Bytes bytes_of(std::string_view text) {
  return Bytes(text.begin(), text.end());
}

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

TEST(SplitHostPort, TakesAValidPortAfterTheLastColonAndOtherwiseTheWholeTextAsHost) {
  struct Case {
    std::string address;
    std::string host;
    std::uint16_t port;
  };
  // Whitespace, including U+00A0 and U+3000, is trimmed from both ends; the text after the last
  // colon becomes the port only if it is ASCII digits with at most one leading '+' and a value up
  // to 65535. Otherwise the whole trimmed text is the host and the port is 25565.
  const std::vector<Case> cases = {
      {"play.example", "play.example", 25565},
      {"play.example:25566", "play.example", 25566},
      {"play.example:", "play.example:", 25565},
      {"play.example:+80", "play.example", 80},
      {"h:65535", "h", 65535},
      {"h:65536", "h:65536", 25565},
      {"h:99999999999999999999", "h:99999999999999999999", 25565},
      {"h:00080", "h", 80},
      {"h:0", "h", 0},
      {"  h:80\t\n", "h", 80},
      {"\u00A0h:80\u3000", "h", 80},
      {"h: 80", "h: 80", 25565},
      {"h:80 x", "h:80 x", 25565},
      {"h :80", "h ", 80},
      {"h:+", "h:+", 25565},
      {"h:++1", "h:++1", 25565},
      {"h:-1", "h:-1", 25565},
      {"h:\uFF18\uFF10", "h:\uFF18\uFF10", 25565},
      {"a:b:7", "a:b", 7},
      {"2001:db8::1", "2001:db8:", 1},
      {"[::1]:25565", "[::1]", 25565},
      {"[::1]", "[::1]", 25565},
      {"", "", 25565},
      {" \t ", "", 25565},
  };
  // A space inside ("h :80") stays in the host, leading zeros and port 0 are kept, too many digits
  // fall back without overflow, and bracketless IPv6 text is split at its last colon.
  for (const Case& c : cases) {
    const auto [host, port] = split_host_port(c.address);
    EXPECT_EQ(host, c.host) << "address '" << c.address << "'";
    EXPECT_EQ(port, c.port) << "address '" << c.address << "'";
  }
}

TEST(Varint, WritesSevenBitGroupsLeastSignificantFirstAndReadsThemBack) {
  // 300 is 0b10_0101100: the low seven bits 0x2C with the continuation bit give 0xAC, and 300 >> 7
  // = 2 gives 0x02. 0xFFFFFFFF needs five bytes, the last holding its top four bits.
  const std::vector<std::pair<std::uint32_t, Bytes>> cases = {
      {0, {0x00}},
      {1, {0x01}},
      {127, {0x7F}},
      {128, {0x80, 0x01}},
      {300, {0xAC, 0x02}},
      {767, {0xFF, 0x05}},
      {16384, {0x80, 0x80, 0x01}},
      {0xFFFFFFFF, {0xFF, 0xFF, 0xFF, 0xFF, 0x0F}},
  };
  for (const auto& [value, encoded] : cases) {
    Bytes written;
    write_varint(written, value);
    EXPECT_EQ(written, encoded) << value;
    VarintReader reader;
    std::optional<std::uint32_t> read;
    for (std::size_t i = 0; i < encoded.size(); ++i) {
      // feed fails on a bad byte, otherwise gives an empty optional until the last byte completes
      // the value.
      auto step = reader.feed(encoded[i]);
      ASSERT_TRUE(step) << value;
      EXPECT_EQ(step->has_value(), i + 1 == encoded.size()) << value << " byte " << i;
      if (*step) read = **step;
    }
    EXPECT_EQ(read, value);
  }
}

// What the reader makes of the bytes: the value, "more" while incomplete, or the failure.
std::string read_all(std::initializer_list<std::uint8_t> bytes) {
  VarintReader reader;
  std::string outcome = "more";
  for (const std::uint8_t byte : bytes) {
    auto step = reader.feed(byte);
    if (!step) return step.error();
    outcome = *step ? std::to_string(**step) : "more";
  }
  return outcome;
}

TEST(Varint, ReadingDropsPayloadAboveBit31AndRefusesAFifthByteThatContinues) {
  // Four bytes that all continue are still incomplete.
  EXPECT_EQ(read_all({0xFF, 0xFF, 0xFF, 0xFF}), "more");
  // The fifth byte 0x7F lands at shift 28; only its low four bits fit in 32, so the value is
  // 0xFFFFFFFF.
  EXPECT_EQ(read_all({0xFF, 0xFF, 0xFF, 0xFF, 0x7F}), "4294967295");
  EXPECT_EQ(read_all({0x80, 0x80, 0x80, 0x80, 0x10}), "0") << "bit 32 and above fall off";
  // A fifth byte with its continuation bit set fails whatever its payload.
  EXPECT_EQ(read_all({0x80, 0x80, 0x80, 0x80, 0x80}), "varint too long");
}

TEST(Varint, StringsCarryTheirUtf8ByteLength) {
  Bytes out;
  write_varint_string(out, "\xC3\xA9t\xC3\xA9");
  // The prefix is the byte count 5, not the three characters.
  EXPECT_EQ(out, (Bytes{0x05, 0xC3, 0xA9, 't', 0xC3, 0xA9}));
  Bytes empty;
  write_varint_string(empty, "");
  EXPECT_EQ(empty, Bytes{0x00});
}

TEST(StatusRequest, MatchesTheGoldenFramesForShortAndLongHosts) {
  const std::string ten = "abcdefghij";
  // The body is 0x00, the varint 0xFF 0x05, the host length 10, the host, port 25565 as big-endian
  // 0x63 0xDD, and 0x01: 1 + 2 + 1 + 10 + 2 + 1 = 17 = 0x11. A second frame of length 1 holding
  // 0x00 follows.
  EXPECT_EQ(
      status_request_bytes(ten, 25565),
      concat({{0x11, 0x00, 0xFF, 0x05, 0x0A}, bytes_of(ten), {0x63, 0xDD, 0x01, 0x01, 0x00}}));

  const std::string long_host(200, 'h');
  // Here the body is 1 + 2 + 2 + 200 + 2 + 1 = 208, written 0xD0 0x01; the host length 200 is 0xC8
  // 0x01 and port 443 is 0x01 0xBB.
  EXPECT_EQ(status_request_bytes(long_host, 443),
            concat({{0xD0, 0x01, 0x00, 0xFF, 0x05, 0xC8, 0x01},
                    bytes_of(long_host),
                    {0x01, 0xBB, 0x01, 0x01, 0x00}}));

  // 120 host bytes make a body of 127; one more needs a two-byte frame length.
  EXPECT_EQ(status_request_bytes(std::string(120, 'x'), 1).front(), 0x7F);
  const Bytes longer = status_request_bytes(std::string(121, 'x'), 1);
  EXPECT_EQ(Bytes(longer.begin(), longer.begin() + 2), (Bytes{0x80, 0x01}));
  // Two length bytes, 1 + 2 + 1 + 121 + 2 + 1 = 128 body bytes, and the two-byte closing frame.
  EXPECT_EQ(longer.size(), 2u + 128u + 2u);

  // An empty host still gets a length byte 0x00 and port 0 two zero bytes, making a body of 7.
  EXPECT_EQ(status_request_bytes("", 0),
            (Bytes{0x07, 0x00, 0xFF, 0x05, 0x00, 0x00, 0x00, 0x01, 0x01, 0x00}));
}

TEST(StatusDocument, TakesOnlineAsARequiredIntegerAndMaxAsAnOptionalOne) {
  using P = std::optional<ServerPlayers>;
  const std::string max_i64 = std::to_string(std::numeric_limits<std::int64_t>::max());
  const std::string min_i64 = std::to_string(std::numeric_limits<std::int64_t>::min());
  struct Case {
    std::string text;
    P players;
  };
  // online must be an integer literal within int64: a fraction or exponent is refused even if
  // whole, and -0 reads as 0. max is read the same way, but anything unusable becomes 0. players
  // must be an object directly in the top-level object; trailing text, comments or invalid UTF-8
  // anywhere refuse the document, and of repeated members the last counts.
  const std::vector<Case> cases = {
      {R"({"version":{"name":"1.21"},"players":{"max":100,"online":5},"favicon":"x"})",
       ServerPlayers{5, 100}},
      {R"({"players":{"online":5}})", ServerPlayers{5, 0}},
      {R"({"players":{"online":-3,"max":-1}})", ServerPlayers{-3, -1}},
      {R"({"players":{"online":-0}})", ServerPlayers{0, 0}},
      {"{\"players\":{\"online\":" + max_i64 + ",\"max\":" + min_i64 + "}}",
       ServerPlayers{std::numeric_limits<std::int64_t>::max(),
                     std::numeric_limits<std::int64_t>::min()}},
      {" \n{\"players\":{\"online\":1}}\r\n\t ", ServerPlayers{1, 0}},
      // max that is no usable integer counts as 0
      {R"({"players":{"online":5,"max":"x"}})", ServerPlayers{5, 0}},
      {R"({"players":{"online":5,"max":1.5}})", ServerPlayers{5, 0}},
      {R"({"players":{"online":5,"max":1e2}})", ServerPlayers{5, 0}},
      {R"({"players":{"online":5,"max":9223372036854775808}})", ServerPlayers{5, 0}},
      {R"({"players":{"online":5,"max":null}})", ServerPlayers{5, 0}},
      {R"({"players":{"online":5,"max":{"n":3}}})", ServerPlayers{5, 0}},
      // the last of a repeated member counts, as in a parsed object
      {R"({"players":{"online":1,"max":9},"players":{"online":2}})", ServerPlayers{2, 0}},
      {R"({"players":{"online":1,"online":4}})", ServerPlayers{4, 0}},
      // online that is no integer in range
      {R"({"players":{"online":5.0}})", std::nullopt},
      {R"({"players":{"online":5e0}})", std::nullopt},
      {R"({"players":{"online":"5"}})", std::nullopt},
      {R"({"players":{"online":true}})", std::nullopt},
      {R"({"players":{"online":9223372036854775808}})", std::nullopt},
      {R"({"players":{"online":-9223372036854775809}})", std::nullopt},
      {R"({"players":{"online":[1]}})", std::nullopt},
      // no players object at the top
      {R"({"players":{"max":5}})", std::nullopt},
      {R"({"players":5})", std::nullopt},
      {R"({"players":[{"online":1}]})", std::nullopt},
      {R"({"status":{"players":{"online":1}}})", std::nullopt},
      {R"({"players":{"more":{"online":1}}})", std::nullopt},
      {R"([{"players":{"online":1}}])", std::nullopt},
      {R"({})", std::nullopt},
      // no JSON document
      {"", std::nullopt},
      {"{", std::nullopt},
      {R"({"players":{"online":1}} x)", std::nullopt},
      {R"({"players":{"online":1}}{})", std::nullopt},
      {R"({"players":{"online":1}} /* c */)", std::nullopt},
      {"{\"motd\":\"\xFF\",\"players\":{\"online\":1}}", std::nullopt},
      {"{\"players\":{\"online\":1}}\xC3", std::nullopt},
  };
  for (const Case& c : cases) {
    const auto parsed = parse_status_players(c.text);
    // Only the players are compared, so any failure maps to an empty optional; the error text is
    // checked below.
    EXPECT_EQ(parsed ? P(*parsed) : P(), c.players) << c.text;
    if (!parsed) {
      // Every refusal must say why.
      EXPECT_FALSE(parsed.error().empty()) << c.text;
    }
  }
}

TEST(StatusDocument, DeepNestingBesidePlayersIsReadWithoutATree) {
  // Nesting 200,000 arrays deep beside players must not make reading fail.
  const std::size_t depth = 200'000;
  const std::string text =
      R"({"players":{"online":7},"x":)" + std::string(depth, '[') + std::string(depth, ']') + "}";
  EXPECT_EQ(parse_status_players(text), (ServerPlayers{7, 0}));
}

}  // namespace
}  // namespace tessaron::core::status
