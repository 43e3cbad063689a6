/*
 * Stands in for the launcher's report and news endpoints. Each ReportCrash and ReportLauncherLog
 * body is decoded, recorded with its Authorization header and the field numbers its nested report
 * carried, and answered with the accepted flag and message the test has set; GetNews answers with
 * the scripted items. All of this state lives in one shared State behind a single mutex, and the
 * routes registered with TestService hold it only weakly. The file also builds a GetNews reply by
 * hand with a title that is not UTF-8, and scripts the community-document path with one of many
 * well-formed or broken variants.
 */
#include "tessaron/testing/report_service.hpp"

#include <mutex>
#include <nlohmann/json.hpp>

#include "tessaron/api/v1/launcher.pb.h"

namespace tessaron::testing {

namespace pb = ::tessaron::api::v1;

namespace {

// Reads a base-128 varint, low group first, and advances `at` past the bytes it used: 0xAC 0x02
// gives 0x2C | (2 << 7) = 300 with `at` moved by 2. It gives nullopt if the bytes run out before a
// byte with a clear high bit, or after ten bytes, when shift would pass 63.
std::optional<std::uint64_t> read_varint(std::string_view bytes, std::size_t& at) {
  std::uint64_t value = 0;
  for (int shift = 0; shift < 64 && at < bytes.size(); shift += 7) {
    const auto b = static_cast<unsigned char>(bytes[at++]);
    value |= static_cast<std::uint64_t>(b & 0x7F) << shift;
    if ((b & 0x80) == 0) return value;
  }
  return std::nullopt;
}

// The fields of a message's bytes: number -> the payload of the last length-delimited one
// (empty for the other wire types). Stops at the first malformed field.
std::map<std::uint32_t, std::string> scan_fields(std::string_view bytes) {
  std::map<std::uint32_t, std::string> fields;
  std::size_t at = 0;
  while (at < bytes.size()) {
    const auto key = read_varint(bytes, at);
    if (!key) break;
    // The key packs number << 3 | wire type, so key 0x0A is field 1 with wire type 2.
    const auto number = static_cast<std::uint32_t>(*key >> 3);
    switch (*key & 7) {
      case 0:
        if (!read_varint(bytes, at)) return fields;
        // Indexing with no assignment adds an empty entry, which records that the field is present
        // without keeping its value.
        fields[number];
        break;
      case 1:
        // A fixed64 value is skipped without a bounds check; if this moves `at` past the end, the
        // while condition ends the scan.
        at += 8;
        fields[number];
        break;
      case 5:
        at += 4;
        fields[number];
        break;
      case 2: {
        const auto size = read_varint(bytes, at);
        // A length larger than the bytes that remain stops the scan, so a truncated payload is
        // never read past the end of the buffer.
        if (!size || *size > bytes.size() - at) return fields;
        // A later field with the same number overwrites the earlier payload, so the last
        // occurrence wins.
        fields[number] = std::string(bytes.substr(at, *size));
        at += *size;
        break;
      }
      default:
        // Group wire types 3 and 4, and the unused types 6 and 7, end the scan and keep the fields
        // read so far.
        return fields;
    }
  }
  return fields;
}

// The field numbers present in the report nested as field 1 of a request body.
std::set<std::uint32_t> report_fields(const std::string& body) {
  std::set<std::uint32_t> numbers;
  const auto outer = scan_fields(body);
  const auto it = outer.find(1);
  if (it == outer.end()) return numbers;
  // The nested report is scanned a second time and only its field numbers are kept; the payloads
  // are discarded.
  for (const auto& [number, payload] : scan_fields(it->second)) numbers.insert(number);
  return numbers;
}

// Copies each entry of the protobuf map into ReportAttributes through an iterator range.
ReportAttributes attributes_of(const google::protobuf::Map<std::string, std::string>& map) {
  return ReportAttributes(map.begin(), map.end());
}

Reply answer(bool accepted, const std::string& message) {
  pb::ReportCrashResponse response;  // ReportLauncherLogResponse has the same two fields
  response.set_accepted(accepted);
  response.set_message(message);
  return Reply::message(response.SerializeAsString());
}

}  // namespace

namespace {

using Json = nlohmann::ordered_json;

// Builds a JSON object in the iteration order of ReportAttributes; ordered_json keeps that order
// when it is dumped.
Json attributes_json(const ReportAttributes& attributes) {
  Json out = Json::object();
  for (const auto& [key, value] : attributes) out[key] = value;
  return out;
}

}  // namespace

// Holds everything shared between handler calls and test-thread setters. Every member is read or
// written only under `mutex`.
struct ReportService::State {
  mutable std::mutex mutex;
  Observer observer;
  bool crash_accepted = true;
  std::string crash_message;
  bool log_accepted = true;
  std::string log_message;
  std::vector<ScriptedNewsItem> news;
  std::vector<ReceivedCrashReport> crash_reports;
  std::vector<ReceivedLauncherLog> launcher_logs;

  // Decoding happens before the lock is taken. The lock then covers the observer call, the append
  // and the read of crash_accepted and crash_message, so the answer matches the settings in force
  // when the report is recorded.
  Reply report_crash(const RecordedRequest& request) {
    pb::ReportCrashRequest decoded;
    // A body that does not decode gets a 400 invalid_argument Connect error, and nothing is
    // recorded or observed.
    if (!decoded.ParseFromString(request.body)) return undecodable();
    const pb::CrashReport& report = decoded.report();
    ReceivedCrashReport received;
    // Assigns the shared fields into the ReceivedReport base of the crash record; the fields
    // specific to crashes are filled after it.
    static_cast<ReceivedReport&>(received) = common(report, request);
    received.build = report.build();
    received.build_version = report.build_version();
    received.loader = report.loader();
    received.exit_code = report.exit_code();
    std::lock_guard lock(mutex);
    if (observer) {
      Json line{{"method", "ReportCrash"},
                {"build", received.build},
                {"buildVersion", received.build_version},
                {"loader", received.loader},
                {"exitCode", received.exit_code}};
      // The observer runs while the non-recursive mutex is held, so an observer that calls a
      // ReportService method that locks would deadlock.
      observe(std::move(line), received);
    }
    crash_reports.push_back(std::move(received));
    return answer(crash_accepted, crash_message);
  }

  Reply report_launcher_log(const RecordedRequest& request) {
    pb::ReportLauncherLogRequest decoded;
    if (!decoded.ParseFromString(request.body)) return undecodable();
    ReceivedLauncherLog received = common(decoded.report(), request);
    std::lock_guard lock(mutex);
    if (observer) observe(Json{{"method", "ReportLauncherLog"}}, received);
    launcher_logs.push_back(std::move(received));
    return answer(log_accepted, log_message);
  }

  static Reply undecodable() {
    return connect_error(400, "invalid_argument", "the request does not decode");
  }

  template <class Report>
  static ReceivedReport common(const Report& report, const RecordedRequest& request) {
    return ReceivedReport{
        .log = report.log(),
        .attributes = attributes_of(report.attributes()),
        .created_at_unix_nanos = report.created_at_unix_nanos(),
        .fields = report_fields(request.body),
        .body = request.body,
        .authorization = request.header("Authorization"),
    };
  }

  // Under the mutex: `line` with the fields both reports share, to the observer.
  void observe(Json line, const ReceivedReport& received) const {
    line["log"] = received.log;
    line["attributes"] = attributes_json(received.attributes);
    line["createdAtUnixNanos"] = received.created_at_unix_nanos;
    // An indent of -1 dumps the line without line breaks. The replace handler puts U+FFFD in place
    // of invalid UTF-8 in the log or attributes, where the default handler would throw.
    observer(line.dump(-1, ' ', false, Json::error_handler_t::replace));
  }

  // Copies the scripted items in order into a fresh response on each call, so a later set_news
  // changes only later answers.
  Reply get_news(const RecordedRequest&) {
    pb::GetNewsResponse response;
    std::lock_guard lock(mutex);
    for (const ScriptedNewsItem& item : news) {
      pb::NewsItem* out = response.add_items();
      out->set_id(item.id);
      out->set_title(item.title);
      out->set_body(item.body);
      out->set_published_at_unix_nanos(item.published_at_unix_nanos);
      out->set_tag(item.tag);
      out->set_link(item.link);
      out->set_banner_data_uri(item.banner_data_uri);
    }
    return Reply::message(response.SerializeAsString());
  }
};

ReportService::ReportService(TestService& service, std::vector<std::size_t> endpoints)
    : state_(std::make_shared<State>()) {
  // The handlers keep only a weak pointer, so they never keep State alive. After the ReportService
  // is destroyed, any request routed to it gets a 503.
  const std::weak_ptr<State> weak = state_;
  // Turns a State member function into a Handler that locks the weak pointer on each request.
  auto route = [weak](Reply (State::*member)(const RecordedRequest&)) {
    return [weak, member](const RecordedRequest& request) {
      auto state = weak.lock();
      if (!state) return Reply::raw(503, "report service gone\n");
      return ((*state).*member)(request);
    };
  };
  // The same three routes are registered on each endpoint. Scripted replies for these paths are
  // checked first in Routes::resolve, and earlier handlers on the same method and path are matched
  // before these.
  for (const std::size_t e : endpoints) {
    service.handle(e, "POST", connect_path("ReportCrash"), route(&State::report_crash));
    service.handle(e, "POST", connect_path("ReportLauncherLog"),
                   route(&State::report_launcher_log));
    service.handle(e, "POST", connect_path("GetNews"), route(&State::get_news));
  }
}

ReportService::~ReportService() = default;

// Changes the answer only for reports that arrive after this call; reports already recorded keep
// their answers.
void ReportService::answer_crash_reports(bool accepted, std::string message) {
  std::lock_guard lock(state_->mutex);
  state_->crash_accepted = accepted;
  state_->crash_message = std::move(message);
}

void ReportService::answer_launcher_logs(bool accepted, std::string message) {
  std::lock_guard lock(state_->mutex);
  state_->log_accepted = accepted;
  state_->log_message = std::move(message);
}

void ReportService::set_news(std::vector<ScriptedNewsItem> items) {
  std::lock_guard lock(state_->mutex);
  state_->news = std::move(items);
}

void ReportService::on_report(Observer observer) {
  std::lock_guard lock(state_->mutex);
  state_->observer = std::move(observer);
}

// Returns a copy taken under the lock, so the caller can read it while more reports arrive.
std::vector<ReceivedCrashReport> ReportService::crash_reports() const {
  std::lock_guard lock(state_->mutex);
  return state_->crash_reports;
}

std::vector<ReceivedLauncherLog> ReportService::launcher_logs() const {
  std::lock_guard lock(state_->mutex);
  return state_->launcher_logs;
}

// Builds GetNewsResponse bytes by hand: the item is field 1 (tag 0x0A) holding the id and field 2
// (tag 0x12) holding the title, and the body is field 1 holding the item. Each length is written
// as a single byte, which is a valid varint only while the part is under 128 bytes; for example
// the id gives 0A 02 'n' '1'.
Reply news_not_utf8() {
  // Written by hand: libprotobuf complains when it serialises a string that is not UTF-8.
  const std::string id = "n1";
  const std::string title = "\xff\xfe bad";
  std::string item;
  item += '\x0a';
  item += static_cast<char>(id.size());
  item += id;
  item += '\x12';
  item += static_cast<char>(title.size());
  item += title;
  std::string body;
  body += '\x0a';
  body += static_cast<char>(item.size());
  body += item;
  return Reply::message(body);
}

// Scripts one GET reply on kCommunityPath for the chosen variant. Redirect also scripts
// /config/moved on the same endpoint with the linked document and points an absolute Location at
// it.
void serve_community_document(TestService& service, std::size_t endpoint,
                              CommunityDocument document, std::string link) {
  const auto json = [](const Json& value) {
    return Reply::raw(200, value.dump(), "application/json");
  };
  const std::string path(kCommunityPath);
  const Json linked{{"public_link_discord", link}};
  Reply reply;
  switch (document) {
    case CommunityDocument::Link:
      reply = json(linked);
      break;
    case CommunityDocument::NoKey:
      reply = json(Json{{"public_link_site", link}});
      break;
    case CommunityDocument::Number:
      reply = json(Json{{"public_link_discord", 42}});
      break;
    case CommunityDocument::Null:
      reply = json(Json{{"public_link_discord", nullptr}});
      break;
    case CommunityDocument::Object:
      reply = json(Json{{"public_link_discord", Json{{"url", link}}}});
      break;
    case CommunityDocument::Array:
      reply = json(Json::array({linked}));
      break;
    case CommunityDocument::BareString:
      reply = json(Json(link));
      break;
    case CommunityDocument::NotFound:
      reply = Reply::raw(404, "not found\n");
      break;
    case CommunityDocument::ServerError:
      reply = Reply::raw(500, linked.dump(), "application/json");
      break;
    case CommunityDocument::NoContent:
      reply = Reply::raw(204, "");
      break;
    case CommunityDocument::Html:
      reply = Reply::raw(200, "<!doctype html><html><body>" + link + "</body></html>", "text/html");
      break;
    case CommunityDocument::Redirect:
      service.script(endpoint, "GET", "/config/moved", {json(linked)});
      reply = Reply::redirect(302, service.base_url(endpoint) + "/config/moved");
      break;
    case CommunityDocument::SlowBody:
      reply = json(linked).with_fault(Fault::StallAfterHead);
      break;
    case CommunityDocument::NoHead:
      reply = json(linked).with_fault(Fault::NoAnswer);
      break;
  }
  // The script holds a single reply, and Routes repeats the last reply of a script, so every later
  // GET of this path gets the same answer.
  service.script(endpoint, "GET", path, {std::move(reply)});
}

}  // namespace tessaron::testing
