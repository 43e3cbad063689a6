// The reports and the news of the test service, and the community's configuration document.
// ReportCrash and ReportLauncherLog record each decoded request and answer accepted or refused
// with a message; GetNews answers the scripted items. Scripts set on the TestService for these
// routes take precedence, so a test scripts error statuses and odd bodies there.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "tessaron/testing/test_service.hpp"

namespace tessaron::testing {

using ReportAttributes = std::map<std::string, std::string>;

// What both kinds of report carry, as the service decoded it.
struct ReceivedReport {
  std::string log;
  ReportAttributes attributes;
  std::int64_t created_at_unix_nanos = 0;
  std::set<std::uint32_t> fields;  // the field numbers present in the report's bytes
  std::string body;                // the request body as it arrived
  std::optional<std::string> authorization;
};

struct ReceivedCrashReport : ReceivedReport {
  std::string build;
  std::string build_version;
  std::string loader;
  std::int32_t exit_code = 0;
};

using ReceivedLauncherLog = ReceivedReport;

struct ScriptedNewsItem {
  std::string id;
  std::string title;
  std::string body;
  std::int64_t published_at_unix_nanos = 0;
  std::string tag;
  std::string link;
  std::string banner_data_uri;
};

class ReportService {
 public:
  // Serves the three methods on each endpoint given; reports are accepted with an empty
  // message and the news list is empty until the test says otherwise.
  ReportService(TestService& service, std::vector<std::size_t> endpoints);
  ~ReportService();
  ReportService(const ReportService&) = delete;
  ReportService& operator=(const ReportService&) = delete;

  void answer_crash_reports(bool accepted, std::string message);
  void answer_launcher_logs(bool accepted, std::string message);
  void set_news(std::vector<ScriptedNewsItem> items);

  std::vector<ReceivedCrashReport> crash_reports() const;
  std::vector<ReceivedLauncherLog> launcher_logs() const;

  // Called with each decoded report as one line of JSON: {"method", then the report's fields
  // in camelCase} (the program writes these to a file for the end-to-end tests).
  using Observer = std::function<void(const std::string& json_line)>;
  void on_report(Observer observer);

  struct State;

 private:
  std::shared_ptr<State> state_;
};

// A GetNews answer whose first item's title is not UTF-8 (libprotobuf writes it as given).
Reply news_not_utf8();

// The community's public configuration document.
inline constexpr std::string_view kCommunityPath = "/config/public";

enum class CommunityDocument : std::uint8_t {
  Link,         // {"public_link_discord": <link>}, the link as given (spaces and all)
  NoKey,        // {"other": ...}
  Number,       // the key holds 42
  Null,         // the key holds null
  Object,       // the key holds an object
  Array,        // the document is an array holding the link
  BareString,   // the document is the link as a bare JSON string
  NotFound,     // 404
  ServerError,  // 500 with a JSON body that holds the link
  NoContent,    // 204, empty body
  Html,         // 200 with an HTML page
  Redirect,     // 302 to another path, which serves the Link document
  SlowBody,     // the head at once, the body never
  NoHead,       // no answer at all
};

// Serves `document` at GET kCommunityPath on `endpoint` (the redirect's target at
// "/config/moved").
void serve_community_document(TestService& service, std::size_t endpoint,
                              CommunityDocument document, std::string link = {});

}  // namespace tessaron::testing
