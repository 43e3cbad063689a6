/*
 * Checks the transport's stateless helpers: reading Connect error bodies in object and array form,
 * finding a two-factor detail, HTTP status text, building Connect URLs, the scheme and host rules
 * for requests and redirects, and proxy settings from the environment. Proxy lookup takes a getenv
 * function, so the test drives it from a map instead of the process environment. The table-driven
 * tests wrap each case in SCOPED_TRACE so that a failure names its input.
 */
#include "tessaron/core/service/transport.hpp"

#include <gtest/gtest.h>

#include <map>

namespace tessaron::core {
namespace {

TEST(ConnectError, ReadsBothFormsAndRefusesEverythingElse) {
  using Details = std::vector<ConnectErrorDetail>;
  // The object form needs a string code. Message and details may be absent or null, and unknown
  // keys are ignored. The array form needs exactly three elements, and a detail there may be an
  // array whose first item is the type or an object with a type. An empty details array stays an
  // engaged empty list, unlike null. A second value, trailing text or a non-string type fails.
  const struct {
    std::string body;
    std::optional<ConnectError> expected;
  } cases[] = {
      {R"({"code":"not_found"})", ConnectError{"not_found", {}, {}}},
      {R"({"code":"x","message":null,"details":null})", ConnectError{"x", {}, {}}},
      {R"({"code":"x","message":"m","details":[{"type":"a.B","value":"AA","debug":{}}],"z":1})",
       ConnectError{"x", "m", Details{{"a.B"}}}},
      {R"( ["x", "m", [["a.B"], {"type": "c.D"}]] )",
       ConnectError{"x", "m", Details{{"a.B"}, {"c.D"}}}},
      {R"(["x", null, null])", ConnectError{"x", {}, {}}},
      {R"({"code":"x","details":[]})", ConnectError{"x", {}, Details{}}},
      {R"({"message":"m"})", std::nullopt},
      {R"({"code":7})", std::nullopt},
      {R"({"code":"x","message":5})", std::nullopt},
      {R"({"code":"x","details":{}})", std::nullopt},
      {R"({"code":"x","details":[{"value":"v"}]})", std::nullopt},
      {R"({"code":"x","details":[{"type":1}]})", std::nullopt},
      {R"({"code":"x","details":[[]]})", std::nullopt},
      {R"(["x", "m"])", std::nullopt},
      {R"(["x", "m", null, 1])", std::nullopt},
      {R"({"code":"x"}{"code":"y"})", std::nullopt},
      {R"({"code":"x"} trailing)", std::nullopt},
      {"", std::nullopt},
      {"<html></html>", std::nullopt},
      {"\"x\"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(parse_connect_error(c.body), c.expected);
  }
}

TEST(TwoFactorCode, MatchesTheTypeNameAtTheEndOnlyWithItsExactCase) {
  // Builds an error with the given detail types and asks two_factor_code about it.
  const auto with = [](std::vector<std::string> types) {
    ConnectError e{"unauthenticated", "m", std::vector<ConnectErrorDetail>{}};
    for (auto& t : types) e.details->push_back({std::move(t)});
    return two_factor_code(e);
  };
  // Accepted when any type in the list equals the full name, or ends with it after a slash as in a
  // type URL. A cut-off name, an extra segment or other letter case is refused, as is an error
  // with no details.
  EXPECT_EQ(with({"tessaron.api.v1.TwoFactorRequired"}), "second_factor_required");
  EXPECT_EQ(with({"x", "type.googleapis.com/tessaron.api.v1.TwoFactorRequired"}),
            "second_factor_required");
  EXPECT_EQ(with({"essaron.api.v1.TwoFactorRequired"}), std::nullopt);
  EXPECT_EQ(with({"tessaron.api.v1.TwoFactorRequired.Extra"}), std::nullopt);
  EXPECT_EQ(with({"tessaron.api.v1.twofactorrequired"}), std::nullopt);
  EXPECT_EQ(with({}), std::nullopt);
  EXPECT_EQ(two_factor_code(ConnectError{"x", {}, {}}), std::nullopt);
}

TEST(StatusText, UsesTheStandardReasonPhrase) {
  EXPECT_EQ(status_text(404), "404 Not Found");
  EXPECT_EQ(status_text(503), "503 Service Unavailable");
  EXPECT_EQ(status_text(429), "429 Too Many Requests");
  // A code with no standard phrase keeps its number and gets a fixed placeholder.
  EXPECT_EQ(status_text(299), "299 <unknown status code>");
}

TEST(ConnectUrl, DropsEveryTrailingSlashAndKeepsThePrefix) {
  const std::string path = "/tessaron.api.v1.LauncherService/GetNews";
  // All trailing slashes are dropped before the service path is appended. A path prefix is kept as
  // written, and an empty base gives the path alone.
  EXPECT_EQ(connect_url("https://h", "GetNews"), "https://h" + path);
  EXPECT_EQ(connect_url("https://h/", "GetNews"), "https://h" + path);
  EXPECT_EQ(connect_url("https://h//", "GetNews"), "https://h" + path);
  EXPECT_EQ(connect_url("https://h:8443/api/", "GetNews"), "https://h:8443/api" + path);
  EXPECT_EQ(connect_url("https://h/пути/", "GetNews"), "https://h/пути" + path);
  EXPECT_EQ(connect_url("", "GetNews"), path);
}

TEST(RefuseUrl, AllowsHttpsAndLoopbackHttpOnly) {
  const struct {
    const char* url;
    bool allowed;
  } cases[] = {
      {"https://launcher.example.net/api", true},
      {"HTTPS://Example.NET", true},
      {"http://127.0.0.1:8080/x", true},
      {"http://127.10.20.30/", true},
      {"http://localhost:1/", true},
      {"http://[::1]:99/", true},
      {"http://example.net/", false},
      {"http://127.0.0.1.example.net/", false},
      {"http://10.0.0.1/", false},
      {"ftp://127.0.0.1/", false},
      {"file:///etc/passwd", false},
      {"", false},
      {"launcher.example.net", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(check_url(c.url).has_value(), c.allowed);
  }
}

// A redirect may go to plain http only from plain http on loopback, and only to a loopback host.
// An https source, even on loopback, cannot step down to http.
TEST(UrlRules, PlainHttpRedirectTargetsOnlyFromLoopbackHttp) {
  const struct {
    const char* from;
    const char* to;
    bool allowed;
  } cases[] = {
      {"https://launcher.example.net/a", "https://cdn.example.net/b", true},
      {"http://127.0.0.1:8080/a", "https://cdn.example.net/b", true},
      {"http://127.0.0.1:8080/a", "http://127.0.0.1:9090/b", true},
      {"http://localhost:1/a", "http://[::1]:2/b", true},
      {"https://launcher.example.net/a", "http://127.0.0.1:9090/b", false},
      {"https://127.0.0.1:8443/a", "http://127.0.0.1:9090/b", false},
      {"https://launcher.example.net/a", "http://localhost/b", false},
      {"http://127.0.0.1:8080/a", "http://example.net/b", false},
      {"http://127.0.0.1:8080/a", "ftp://127.0.0.1/b", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.from) + " -> " + c.to);
    EXPECT_EQ(check_redirect(c.from, c.to).has_value(), c.allowed);
  }
  EXPECT_EQ(check_redirect("https://a.example.net/", "http://127.0.0.1:9/").error(),
            CoreError::transport("refusing a redirect from https to plain http 127.0.0.1"));
}

TEST(ProxyFromEnvironment, ReadsBothCasesWithLowerCaseFirst) {
  std::map<std::string, std::string> env;
  // Looks names up in the map, so each step below controls exactly which variables exist.
  const auto getenv = [&](const char* name) -> std::optional<std::string> {
    auto it = env.find(name);
    if (it == env.end()) return std::nullopt;
    return it->second;
  };
  EXPECT_EQ(proxy_from_environment("https", getenv).proxy, "");

  env = {{"HTTP_PROXY", "http://upper:1"},
         {"HTTPS_PROXY", "http://secure:2"},
         {"NO_PROXY", "localhost,.internal"}};
  EXPECT_EQ(proxy_from_environment("http", getenv).proxy, "http://upper:1");
  EXPECT_EQ(proxy_from_environment("https", getenv).proxy, "http://secure:2");
  EXPECT_EQ(proxy_from_environment("https", getenv).no_proxy, "localhost,.internal");

  // Lower-case variables win over upper-case ones when both are set.
  env["https_proxy"] = "http://lower:3";
  env["no_proxy"] = "*";
  EXPECT_EQ(proxy_from_environment("https", getenv).proxy, "http://lower:3");
  EXPECT_EQ(proxy_from_environment("https", getenv).no_proxy, "*");

  // An empty http_proxy counts as unset, so ALL_PROXY serves both schemes.
  env = {{"ALL_PROXY", "socks5://all:4"}, {"http_proxy", ""}};
  EXPECT_EQ(proxy_from_environment("http", getenv).proxy, "socks5://all:4");
  EXPECT_EQ(proxy_from_environment("https", getenv).proxy, "socks5://all:4");
}

}  // namespace
}  // namespace tessaron::core
