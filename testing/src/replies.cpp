// Reply builders and the request record.
#include <algorithm>
#include <cctype>
#include <nlohmann/json.hpp>

#include "tessaron/testing/test_service.hpp"

namespace tessaron::testing {

// Compares names by length and then by tolower of each byte, and returns the value of the first
// matching header, or nullopt if none matches. "authorization" finds "Authorization".
std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  const auto same = [](std::string_view a, std::string_view b) {
    // Each char is passed to tolower as unsigned char because tolower's behaviour is undefined for
    // negative values other than EOF.
    return std::ranges::equal(
        a, b, [](unsigned char x, unsigned char y) { return std::tolower(x) == std::tolower(y); });
  };
  for (const Header& h : headers) {
    if (same(h.name, name)) return h.value;
  }
  return std::nullopt;
}

// Sets only the proto Content-Type and the body; the status is whatever a default-constructed
// Reply holds.
Reply Reply::message(std::string bytes) {
  Reply r;
  r.headers.push_back({"Content-Type", "application/proto"});
  r.body = std::move(bytes);
  return r;
}

Reply Reply::raw(unsigned status, std::string body, std::string content_type) {
  Reply r;
  r.status = status;
  r.headers.push_back({"Content-Type", std::move(content_type)});
  r.body = std::move(body);
  return r;
}

// Sets only Location, with no body and no Content-Type, so serialize gives it Content-Length: 0
// unless declared_length says otherwise.
Reply Reply::redirect(unsigned status, std::string location) {
  Reply r;
  r.status = status;
  r.headers.push_back({"Location", std::move(location)});
  return r;
}

// The body comes from `file_body` rather than `body`. serialize takes Content-Length from the
// file's size and leaves the body bytes for the service to stream.
Reply Reply::file(unsigned status, FileBody body, std::string content_type) {
  Reply r;
  r.status = status;
  r.headers.push_back({"Content-Type", std::move(content_type)});
  r.file_body = std::move(body);
  return r;
}

// Qualified for rvalues so it chains on a temporary, as in Reply::message(x).with_delay(d).
Reply Reply::with_delay(std::chrono::milliseconds d) && {
  delay = d;
  return std::move(*this);
}

Reply Reply::with_fault(Fault f) && {
  fault = f;
  return std::move(*this);
}

// In Object form the JSON is {"code", an optional "message", and "details" as a list of {"type",
// "value": ""} when types are given}. In the other form it is [code, message or null, details or
// null], with each detail a one-element array. With code "not_found", no message and no details,
// that gives ["not_found",null,null].
Reply connect_error(unsigned status, std::string code, std::optional<std::string> message,
                    std::vector<std::string> detail_types, JsonForm form) {
  using nlohmann::ordered_json;
  ordered_json body;
  if (form == JsonForm::Object) {
    body = ordered_json::object();
    body["code"] = code;
    if (message) body["message"] = *message;
    if (!detail_types.empty()) {
      ordered_json details = ordered_json::array();
      for (const std::string& type : detail_types) {
        details.push_back({{"type", type}, {"value", ""}});
      }
      body["details"] = std::move(details);
    }
  } else {
    ordered_json details = nullptr;
    if (!detail_types.empty()) {
      details = ordered_json::array();
      for (const std::string& type : detail_types) details.push_back(ordered_json::array({type}));
    }
    body = ordered_json::array(
        {code, message ? ordered_json(*message) : ordered_json(nullptr), std::move(details)});
  }
  return Reply::raw(status, body.dump(), "application/json");
}

// connect_path("GetNews") gives "/tessaron.api.v1.LauncherService/GetNews". connect_path("") gives
// the service prefix that Routes::resolve uses to spot Connect calls that have no script.
std::string connect_path(std::string_view method) {
  return "/tessaron.api.v1.LauncherService/" + std::string(method);
}

}  // namespace tessaron::testing
