/*
 * Tests parse_embedded_config, the reader for the configuration text built into the program. Only
 * endpoints is required; the other fields default to empty, branding keeps any JSON value as it
 * was written, and keys that are not declared are skipped however deeply they nest. Refusals carry
 * the JSON reader's message with its position.
 */
#include "tessaron/core/config/embedded_config.hpp"

#include <gtest/gtest.h>

namespace tessaron::core {
namespace {

constexpr std::string_view kEndpoints = R"("endpoints":[{"id":"a","baseUrl":"https://a.example"}])";

// Builds a document with one endpoint plus the given fields, adding the comma only when rest is
// not empty.
std::string doc(std::string_view rest) {
  return "{" + std::string(kEndpoints) + (rest.empty() ? "" : ",") + std::string(rest) + "}";
}

TEST(EmbeddedConfig, ReadsEveryField) {
  auto c = parse_embedded_config(
      doc(R"("serverPublicKeyHex":"ab","trustedPublicKeysHex":["k1","k2"],"hwidSaltHex":"s",)"
          R"("storageName":"Dusk","branding":{"windowTitle":"T","b":[1],"a":null})"));
  ASSERT_TRUE(c.has_value()) << c.error();
  EXPECT_EQ(c->endpoints, (std::vector<EndpointConfig>{{"a", "https://a.example"}}));
  EXPECT_EQ(c->server_public_key_hex, "ab");
  EXPECT_EQ(c->trusted_public_keys_hex, (std::vector<std::string>{"k1", "k2"}));
  EXPECT_EQ(c->hwid_salt_hex, "s");
  EXPECT_EQ(c->storage_name, "Dusk");
  // branding keeps its keys in document order rather than sorting them.
  EXPECT_EQ(c->branding.dump(), R"({"windowTitle":"T","b":[1],"a":null})");
}

TEST(EmbeddedConfig, AbsentFieldsTakeTheirDefaults) {
  auto c = parse_embedded_config(R"({"endpoints":[]})");
  ASSERT_TRUE(c.has_value()) << c.error();
  EXPECT_TRUE(c->endpoints.empty());
  EXPECT_EQ(c->server_public_key_hex, "");
  EXPECT_TRUE(c->trusted_public_keys_hex.empty());
  EXPECT_EQ(c->hwid_salt_hex, "");
  EXPECT_EQ(c->storage_name, "");
  EXPECT_TRUE(c->branding.is_null());
}

TEST(EmbeddedConfig, BrandingTakesAnyValue) {
  // Every JSON kind, including null and an empty object, dumps back to the same text.
  for (std::string_view value : {"[1,\"x\"]", "42", "null", "\"text\"", "false", "{}"}) {
    auto c = parse_embedded_config(doc("\"branding\":" + std::string(value)));
    ASSERT_TRUE(c.has_value()) << value;
    EXPECT_EQ(c->branding.dump(), value);
  }
}

TEST(EmbeddedConfig, IgnoresUndeclaredKeysHoweverNested) {
  // The "}" inside a string must not end the skip early. Keys match case-sensitively, so Branding
  // is ignored and branding stays null.
  auto c = parse_embedded_config(
      doc(R"("future":{"a":[{"b":{"c":[null,1.5e3,"}"]}}]},"storageName":"X","Branding":7)"));
  ASSERT_TRUE(c.has_value()) << c.error();
  EXPECT_EQ(c->storage_name, "X");
  EXPECT_TRUE(c->branding.is_null());
  auto endpoint =
      parse_embedded_config(R"({"endpoints":[{"id":"a","weight":{"x":[1]},"baseUrl":"u"}]})");
  ASSERT_TRUE(endpoint.has_value()) << endpoint.error();
  EXPECT_EQ(endpoint->endpoints.at(0).base_url, "u");
}

TEST(EmbeddedConfig, RefusesWithTheReadersMessage) {
  struct Case {
    std::string text;
    std::string starts_with;
  };
  // Unlike the optional fields of the client config, null is refused here for a string or a list.
  // Input of only whitespace fails as the end of input at column 2.
  const Case cases[] = {
      {R"({"storageName":"x"})", "missing field `endpoints` at line 1 column "},
      {doc(R"("serverPublicKeyHex":null)"), "invalid type: null, expected a string at line 1"},
      {doc(R"("trustedPublicKeysHex":null)"), "invalid type: null, expected a sequence at line 1"},
      {doc(R"("trustedPublicKeysHex":[null])"), "invalid type: null, expected a string at line 1"},
      {doc(R"("storageName":"a","storageName":"b")"), "duplicate field `storageName` at line 1"},
      {R"({"endpoints":[{"id":"a"}]})", "missing field `baseUrl` at line 1"},
      {R"({"endpoints":[{"baseUrl":"u"}]})", "missing field `id` at line 1"},
      {R"({"endpoints":[{"id":"a","id":"b","baseUrl":"u"}]})", "duplicate field `id` at line 1"},
      {R"({"endpoints":["a"]})", "invalid type: string \"a\", expected struct EndpointConfig"},
      {R"({"endpoints":{}})", "invalid type: map, expected a sequence at line 1"},
      {"  ", "EOF while parsing a value at line 1 column 2"},
      {doc("") + " {", "trailing characters at line 1"},
  };
  for (const auto& c : cases) {
    auto r = parse_embedded_config(c.text);
    ASSERT_FALSE(r.has_value()) << c.text;
    EXPECT_TRUE(r.error().starts_with(c.starts_with)) << c.text << " -> " << r.error();
  }
}

}  // namespace
}  // namespace tessaron::core
