// The community's invite link against every kind of document the community host may serve.
#include "tessaron/core/reports/community.hpp"

#include "reports/integration/reports_fixture.hpp"

namespace tessaron::core {
namespace {

using namespace std::chrono_literals;
using Doc = ts::CommunityDocument;

constexpr std::string_view kLink = "  https://discord.gg/duskhollow  ";

class Community : public ReportsFixture {
 protected:
  // The documents that never come end at a short limit; the others keep the full one, so that
  // a loaded machine cannot turn an answer into a time-out.
  std::expected<std::string, std::string> fetch(std::string url, bool never_comes = false) {
    CommunityFetchOptions options;
    if (never_comes) options.timeout = 600ms;
    options.http.getenv = [](const char*) { return std::optional<std::string>(); };
    options.http.system_roots_file.clear();  // plain http here: no store to load per call
    return run(fetch_discord_invite(ioc_.get_executor(), std::move(url), std::move(options)));
  }
};

TEST_F(Community, EachDocumentGivesTheLinkTheEmptyTextOrOneOfTwoFailures) {
  using Outcome = std::expected<std::string, std::string>;
  const Outcome fetch_failed = std::unexpected(std::string(kCommunityFetchFailed));
  const Outcome read_failed = std::unexpected(std::string(kCommunityReadFailed));
  struct Case {
    Doc document;
    Outcome expected;
    bool never_comes = false;
  };
  const Case cases[] = {
      {Doc::Link, std::string(kLink)},  // unchanged, spaces and all
      {Doc::NoKey, ""},
      {Doc::Number, ""},
      {Doc::Null, ""},
      {Doc::Object, ""},
      {Doc::Array, ""},
      {Doc::BareString, ""},
      {Doc::Redirect, std::string(kLink)},
      {Doc::NotFound, fetch_failed},
      {Doc::ServerError, fetch_failed},  // even though its body holds a link
      {Doc::NoHead, fetch_failed, true},
      {Doc::NoContent, read_failed},
      {Doc::Html, read_failed},
      {Doc::SlowBody, read_failed, true},
  };
  for (const Case& c : cases) {
    service_.clear_requests();
    ts::serve_community_document(service_, 0, c.document, std::string(kLink));
    EXPECT_EQ(fetch(service_.base_url(0) + std::string(ts::kCommunityPath), c.never_comes),
              c.expected)
        << static_cast<int>(c.document);
    const auto requests = service_.requests(0);
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].body, "");
    EXPECT_EQ(requests[0].header("Authorization"), std::nullopt);
    EXPECT_EQ(requests[0].header("Connect-Protocol-Version"), std::nullopt);
  }
  EXPECT_EQ(fetch(std::string(kRefused) + "/config/public"), fetch_failed);
}

TEST_F(Community, NothingIsLoggedOnAnyPath) {
  log::CaptureScope capture("info");
  ts::serve_community_document(service_, 0, Doc::Html);
  EXPECT_FALSE(fetch(service_.base_url(0) + "/config/public"));
  ts::serve_community_document(service_, 0, Doc::Link, "https://discord.gg/x");
  EXPECT_EQ(fetch(service_.base_url(0) + "/config/public"), "https://discord.gg/x");
  EXPECT_THAT(capture.records(), ::testing::IsEmpty());
}

}  // namespace
}  // namespace tessaron::core
