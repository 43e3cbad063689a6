// The news list against the test service: the mapping of items to the page's entries, and every
// failure ending as one warning and an empty list.
#include "tessaron/core/reports/news.hpp"

#include "reports/integration/reports_fixture.hpp"
#include "tessaron/testing/proto_reply.hpp"

namespace tessaron::core {
namespace {

using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::IsEmpty;

using News = ReportsFixture;

// Entries keep the service's order. Empty tag, link and banner become null, but a tag of one space
// is kept as text. Empty id, title and body stay empty strings.
TEST_F(News, ItemsBecomeEntriesInTheServicesOrderWithNullForEmptyTexts) {
  reports_->set_news({
      {"n2", "Весенний ивент", "Текст", 1'700'000'000'000'000'000, "ивент",
       "https://duskhollow.example/news/2", "data:image/png;base64,iVBORw0KGgo="},
      {"n1", "Без меток", "", -5, "", "", ""},
      {"", "", "body only", 9'007'199'254'740'993, " ", "", ""},
  });
  // Both trailing slashes of the candidate go before the method path is appended.
  auto state = make_state({service_.base_url(0) + "//"});
  // Success must produce no warning.
  log::CaptureScope capture("warn");
  const auto news = run(news_list(*state));
  EXPECT_EQ(
      news.dump(),
      R"([{"id":"n2","title":"Весенний ивент","body":"Текст","publishedAtUnixNanos":1700000000000000000,)"
      R"("tag":"ивент","link":"https://duskhollow.example/news/2","bannerDataUri":"data:image/png;base64,iVBORw0KGgo="},)"
      R"({"id":"n1","title":"Без меток","body":"","publishedAtUnixNanos":-5,"tag":null,"link":null,"bannerDataUri":null},)"
      R"({"id":"","title":"","body":"body only","publishedAtUnixNanos":9007199254740993,"tag":" ","link":null,"bannerDataUri":null}])");
  EXPECT_THAT(capture.records(), IsEmpty());
  const auto requests = service_.requests(0);
  // Exactly one request: GetNews with an empty body and no Authorization header.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].path, "/tessaron.api.v1.LauncherService/GetNews");
  EXPECT_EQ(requests[0].body, "");
  EXPECT_EQ(requests[0].header("Authorization"), std::nullopt);
}

TEST_F(News, EveryFailureIsOneWarningAndAnEmptyList) {
  service_.script_connect(0, "GetNews", ts::Reply::raw(503, "maintenance\n"));
  service_.script_connect(1, "GetNews", ts::news_not_utf8());
  struct Case {
    std::vector<std::string> candidates;
    std::string warning_start;
    std::string warning_end;
  };
  // No candidates, a refused connection, an HTTP 503 from the first of two candidates, and a reply
  // that fails to decode.
  const Case cases[] = {
      {{}, "news fetch failed: no endpoint available", ""},
      {{kRefused}, "news fetch failed: transport: ", ""},
      {{service_.base_url(0), service_.base_url(1)},
       "news fetch failed: transport: ",
       "http 503 Service Unavailable"},
      {{service_.base_url(1)}, "news fetch failed: transport: decode: ", ""},
  };
  for (const Case& c : cases) {
    service_.clear_requests();
    auto state = make_state(c.candidates);
    log::CaptureScope capture("warn");
    // Each failure still produces an empty list rather than an error.
    EXPECT_EQ(run(news_list(*state)).dump(), "[]");
    const auto records = capture.records();
    ASSERT_EQ(records.size(), 1u) << c.warning_start;
    EXPECT_EQ(records[0].level, log::Level::Warn);
    // Every case logs under the same target, with no structured fields, as checked below.
    EXPECT_EQ(records[0].target, "tessaron_lib::commands");
    EXPECT_TRUE(records[0].message.starts_with(c.warning_start)) << records[0].message;
    EXPECT_THAT(records[0].message, EndsWith(c.warning_end));
    EXPECT_THAT(records[0].fields, IsEmpty());
    // After an HTTP error from the first candidate, the second is never contacted.
    if (c.candidates.size() == 2) {
      EXPECT_THAT(service_.requests(1), IsEmpty());
    }
  }
}

TEST_F(News, AnUnreachableCandidateMovesOnAndNoItemsIsNoWarning) {
  // The refused address and the string that is no URL are passed over, and the third candidate
  // answers.
  auto state = make_state({kRefused, "not a url", service_.base_url(1)});
  log::CaptureScope capture("warn");
  EXPECT_EQ(run(news_list(*state)).dump(), "[]");
  // An answer with no items is no failure, so nothing is logged.
  EXPECT_THAT(capture.records(), IsEmpty());
  // The pool keeps the candidate that answered as its current one.
  EXPECT_EQ(state->endpoint_pool().current_base_url(), service_.base_url(1));
}

}  // namespace
}  // namespace tessaron::core
