/*
 * Exercises the JSON reader used for the launcher's documents. read_document hands a Reader to a
 * callback that builds one value. Reader::record walks an object's keys and calls back with the
 * index of each declared field, which the caller reads with a typed getter. Undeclared keys are
 * skipped. Missing required fields, repeated keys, trailing data and bad syntax are refused with a
 * message ending in a line and column. Nesting depth is limited, and once a limit is set, skipped
 * containers count as well as read ones.
 */
#include "tessaron/core/base/json_reader.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace tessaron::core::json {
namespace {

// extra keeps a free value with its key order, which is why it is an ordered_json.
struct Sample {
  std::string name;
  std::optional<std::uint32_t> count;
  bool flag = false;
  nlohmann::ordered_json extra;
};

// A record with one field of each kind the launcher's documents use.
Parsed<Sample> read_sample(std::string_view text) {
  // read_document runs the callback on the text and refuses anything but white space after the
  // value, as the trailing-characters rows show.
  return read_document<Sample>(text, [](Reader& r) -> Parsed<Sample> {
    Sample s;
    // The true flag marks name as required. The index given to the callback is the position in
    // this list, so the switch cases must follow the same order.
    auto st = r.record("Sample", {{"name", true}, {"count"}, {"flag"}, {"extra"}},
                       [&](std::size_t f) -> Status {
                         switch (f) {
                           case 0: {
                             auto v = r.string();
                             if (!v) return std::unexpected(v.error());
                             s.name = *v;
                             return {};
                           }
                           case 1: {
                             // take_null consumes a null and leaves count unset; any other token
                             // stays for u32 to read, so "nul" fails there.
                             if (r.take_null()) return {};
                             auto v = r.u32();
                             if (!v) return std::unexpected(v.error());
                             s.count = *v;
                             return {};
                           }
                           case 2: {
                             auto v = r.boolean();
                             if (!v) return std::unexpected(v.error());
                             s.flag = *v;
                             return {};
                           }
                           default: {
                             auto v = r.any();
                             if (!v) return std::unexpected(v.error());
                             s.extra = *v;
                             return {};
                           }
                         }
                       });
    if (!st) return std::unexpected(st.error());
    return s;
  });
}

struct Refusal {
  std::string text;
  std::string message;
};

// Columns point at the last character read when the error was found: in {"name":5} the 5 is column
// 9. A missing required field is reported at the closing brace, after every key was seen, and
// empty input gives column 0.
TEST(JsonReader, RefusesWithPositionedMessages) {
  const Refusal cases[] = {
      {R"({"name":null})", "invalid type: null, expected a string at line 1 column 12"},
      {R"({"name":5})", "invalid type: integer `5`, expected a string at line 1 column 9"},
      {R"({"name":"a","name":"b"})", "duplicate field `name` at line 1 column 19"},
      {R"({"count":1})", "missing field `name` at line 1 column 11"},
      {"{\n  \"count\": 1\n}", "missing field `name` at line 3 column 1"},
      {R"([1])", "invalid type: sequence, expected struct Sample at line 1 column 1"},
      {R"("x")", "invalid type: string \"x\", expected struct Sample at line 1 column 3"},
      {R"({"name":"a","count":4294967296})",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 30"},
      {R"({"name":"a","count":-1})",
       "invalid value: integer `-1`, expected u32 at line 1 column 22"},
      {R"({"name":"a","count":1.5})",
       "invalid type: floating point `1.5`, expected u32 at line 1 column 23"},
      {R"({"name":"a","count":"7"})",
       "invalid type: string \"7\", expected u32 at line 1 column 23"},
      {R"({"name":"a","flag":1})",
       "invalid type: integer `1`, expected a boolean at line 1 column 20"},
      {R"({"name":"a"} x)", "trailing characters at line 1 column 14"},
      {R"({"name":"a"}{})", "trailing characters at line 1 column 13"},
      {"\xEF\xBB\xBF{\"name\":\"a\"}", "byte-order mark is not allowed at line 1 column 1"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {"  \n", "EOF while parsing a value at line 2 column 0"},
      {R"({"name":"a",})", "trailing comma at line 1 column 13"},
      {R"({"name":"a")", "EOF while parsing an object at line 1 column 11"},
      {R"({"name":"a\q"})", "invalid escape at line 1 column 12"},
      {"{\"name\":\"a\nb\"}",
       "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
      {"{\"name\":\"\xC3\"}", "invalid UTF-8 in string at line 1 column 10"},
      {R"({"name":"\ud800"})", "lone leading surrogate in hex escape at line 1 column 15"},
      {R"({"name":"a","zz":[1,{"a":}]})", "expected value at line 1 column 26"},
      {R"({"name":"a","zz":[1 2]})", "expected `,` or `]` at line 1 column 21"},
      {R"({"name":"a","flag":tru})", "expected ident at line 1 column 20"},
      {R"({"name":"a","count":nul})", "expected ident at line 1 column 21"},
  };
  for (const auto& c : cases) {
    auto r = read_sample(c.text);
    ASSERT_FALSE(r.has_value()) << c.text;
    EXPECT_EQ(r.error(), c.message) << c.text;
  }
}

TEST(JsonReader, AcceptsWhatTheRulesAllow) {
  // Undeclared keys of any shape are skipped; u32 bounds; null where the reader allows it;
  // white space around the document.
  auto r = read_sample(
      " \r\n\t{\"zz\":{\"a\":[1,2,{\"b\":null}],\"c\":\"}\"},\"name\":"
      "\"\\u00e9\\ud83d\\ude00\\\"\","
      "\"count\":4294967295,\"flag\":true,\"Name\":null}\n ");
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(r->name, "\xC3\xA9\xF0\x9F\x98\x80\"");
  // 4294967295 is the largest u32 and is accepted; one more is refused in the table above.
  EXPECT_EQ(r->count, 4294967295u);
  EXPECT_TRUE(r->flag);

  auto zero = read_sample(R"({"name":"","count":0})");
  ASSERT_TRUE(zero.has_value());
  EXPECT_EQ(zero->count, 0u);
  auto none = read_sample(R"({"name":"","count":null})");
  ASSERT_TRUE(none.has_value());
  EXPECT_EQ(none->count, std::nullopt);
}

TEST(JsonReader, SkipsUndeclaredValuesOfAnyDepth) {
  // A skipped value 100000 arrays deep is accepted, while a free value read through any is refused
  // at 200 levels below.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  auto r = read_sample(R"({"name":"a","deep":)" + deep + "}");
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(r->name, "a");
}

TEST(JsonReader, AnyKeepsKeyOrderAndTypes) {
  auto r = read_sample(
      R"({"name":"a","extra":{"z":1,"a":[-2,3.5,true,null],"m":{"y":"","b":18446744073709551615}}})");
  ASSERT_TRUE(r.has_value()) << r.error();
  // dump writes keys in insertion order, and the largest u64 stays an exact integer.
  EXPECT_EQ(r->extra.dump(),
            R"({"z":1,"a":[-2,3.5,true,null],"m":{"y":"","b":18446744073709551615}})");
  // A repeated key inside a free value keeps its first place and takes the later value.
  auto repeated = read_sample(R"({"name":"a","extra":{"k":1,"j":2,"k":3}})");
  ASSERT_TRUE(repeated.has_value());
  EXPECT_EQ(repeated->extra.dump(), R"({"k":3,"j":2})");
}

TEST(JsonReader, RefusesFreeValuesNestedTooDeep) {
  const std::string deep = std::string(200, '[') + std::string(200, ']');
  auto r = read_sample(R"({"name":"a","extra":)" + deep + "}");
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().starts_with("recursion limit exceeded at line 1")) << r.error();
}

TEST(JsonReader, ReadsEachIntegerTypeWithinItsRange) {
  struct Case {
    std::string text;
    std::string expected;  // the value read, or the message
  } cases[] = {
      {"18446744073709551615", "u64 18446744073709551615"},
      {"-0", "u64 0"},
      {"18446744073709551616", "invalid value: integer `18446744073709551616`, expected u64"},
      {"-1", "invalid value: integer `-1`, expected u64"},
      {"2e3", "invalid type: floating point `2e3`, expected u64"},
      {"2147483647", "i32 2147483647"},
      {"-2147483648", "i32 -2147483648"},
      {"2147483648", "invalid value: integer `2147483648`, expected i32"},
      {"-2147483649", "invalid value: integer `-2147483649`, expected i32"},
      {"\"1\"", "invalid type: string \"1\", expected i32"},
  };
  for (const auto& c : cases) {
    // u64 rows either start with the "u64" prefix of a value or end their message with "expected
    // u64".
    const bool wants_u64 = c.expected.starts_with("u64") || c.expected.ends_with("u64");
    Reader r(c.text);
    std::string got;
    if (wants_u64) {
      auto v = r.u64();
      got = v ? "u64 " + std::to_string(*v) : v.error();
    } else {
      auto v = r.i32();
      got = v ? "i32 " + std::to_string(*v) : v.error();
    }
    // Only a prefix is compared, so whatever the reader appends after the expected type is not
    // checked.
    EXPECT_TRUE(got.starts_with(c.expected)) << c.text << " -> " << got;
  }
  // The first null() consumes the null; the second meets the integer and is refused with "expected
  // unit".
  Reader null_reader("null 1");
  EXPECT_TRUE(null_reader.null().has_value());
  auto not_null = null_reader.null();
  ASSERT_FALSE(not_null.has_value());
  EXPECT_TRUE(not_null.error().starts_with("invalid type: integer `1`, expected unit"));
}

TEST(JsonReader, NestingLimitCountsEveryContainerSkippedOrRead) {
  // Three levels allowed: a map holding a record holding a skipped array.
  auto read = [](const std::string& text) {
    Reader r(text);
    // Depth 3 allows the map, the Inner record and one array in it. A nested array, or an object
    // inside the array, is a fourth level.
    r.limit_nesting(3);
    return r.map([&](std::string) -> Status {
      // x is skipped here just as undeclared y is skipped by record, so both routes count toward
      // the limit.
      return r.record("Inner", {{"x"}}, [&](std::size_t) { return r.skip(); });
    });
  };
  EXPECT_TRUE(read(R"({"a":{"y":[1],"x":[]}})").has_value());
  for (const char* deep : {R"({"a":{"y":[[1]]}})", R"({"a":{"x":[{}]}})"}) {
    auto s = read(deep);
    ASSERT_FALSE(s.has_value()) << deep;
    EXPECT_TRUE(s.error().starts_with("recursion limit exceeded")) << s.error();
  }
}

}  // namespace
}  // namespace tessaron::core::json
