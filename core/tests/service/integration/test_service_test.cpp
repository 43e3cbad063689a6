// The test service's own routes that later features rely on, seen through the real client.
#include "service/integration/transport_fixture.hpp"

namespace tessaron::core {
namespace {

// The object is served under its algorithm, then the first two and next two characters of its
// digest as folders, then the full digest, so "ab12cd34ef" is found under /ab/12/.
TEST_F(TransportFixture, ServesObjectsWithByteRanges) {
  const std::size_t e = service_.add_endpoint({.tls = true, .prefix = "/cdn"});
  const std::string digest = "ab12cd34ef";
  service_.put_object("sha256", digest, "0123456789");
  const std::string url = service_.base_url(e) + "/objects/sha256/ab/12/" + digest;
  const auto get = [&](std::string target, std::optional<std::string> range) {
    HttpRequest request{.method = "GET", .url = std::move(target), .headers = {}, .body = {}};
    if (range) request.headers.push_back({"Range", *range});
    return run(transport().client()->perform(std::move(request)));
  };

  // Ranges are inclusive byte offsets into the ten-byte object: "bytes=4-" gives offsets 4 to 9,
  // "bytes=2-4" gives three bytes, and "bytes=10-" starts past the last offset 9, so it gets 416
  // with no body. Wrong folders or a digest off by one character give 404.
  const struct {
    std::string url;
    std::optional<std::string> range;
    long status;
    std::string body;
  } cases[] = {
      {url, std::nullopt, 200, "0123456789"},
      {url, "bytes=4-", 206, "456789"},
      {url, "bytes=2-4", 206, "234"},
      {url, "bytes=10-", 416, ""},
      {service_.base_url(e) + "/objects/sha256/ab/13/" + digest, std::nullopt, 404, "not found\n"},
      {service_.base_url(e) + "/objects/sha256/ab/12/ab12cd34ee", std::nullopt, 404, "not found\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url + " " + c.range.value_or(""));
    const auto response = get(c.url, c.range);
    ASSERT_TRUE(response) << response.error().text();
    EXPECT_EQ(response->status, c.status);
    EXPECT_EQ(response->body, c.body);
  }
  // Every case is recorded, including the 404 and 416 ones, so the count equals the number of
  // cases; the header lookup matches the lowercase name.
  const auto requests = service_.requests(e);
  ASSERT_EQ(requests.size(), std::size(cases));
  EXPECT_EQ(requests[1].header("range"), "bytes=4-");
  EXPECT_EQ(requests[1].method, "GET");
}

TEST_F(TransportFixture, UnscriptedMethodsAnswerUnimplementedAndHandlersServeTheRest) {
  const std::size_t e = service_.add_endpoint();
  // Nothing is scripted yet, so the call fails with code "unimplemented".
  const auto unscripted = call(service_.base_url(e), "CheckUpdate");
  ASSERT_FALSE(unscripted);
  EXPECT_EQ(unscripted.error().code(), "unimplemented");

  // The "*" handler serves any method on the connect path and echoes its full path and body, so
  // GetNews with "abc" returns both.
  service_.handle(e, "POST", ts::connect_path("*"), [](const ts::RecordedRequest& r) {
    return ts::Reply::message("echo " + r.path + " " + r.body);
  });
  EXPECT_EQ(call(service_.base_url(e), "GetNews", "abc"),
            "echo /tessaron.api.v1.LauncherService/GetNews abc");
}

}  // namespace
}  // namespace tessaron::core
