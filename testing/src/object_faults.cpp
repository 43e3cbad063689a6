#include "tessaron/testing/object_faults.hpp"

#include <charconv>

namespace tessaron::testing {
namespace {

// The correct answer to a request of `content` with an optional "bytes=n-" range.
Reply correct(const std::string& content, const std::optional<std::string>& range) {
  std::uint64_t start = 0;
  if (range && range->starts_with("bytes=") && range->ends_with("-")) {
    const std::string_view digits(range->data() + 6, range->size() - 7);
    std::from_chars(digits.data(), digits.data() + digits.size(), start);
    if (start >= content.size()) {
      Reply r = Reply::raw(416, "");
      r.headers.push_back({"Content-Range", "bytes */" + std::to_string(content.size())});
      return r;
    }
    Reply r = Reply::raw(206, content.substr(start), "application/octet-stream");
    r.headers.push_back({"Content-Range", "bytes " + std::to_string(start) + "-" +
                                              std::to_string(content.size() - 1) + "/" +
                                              std::to_string(content.size())});
    return r;
  }
  return Reply::raw(200, content, "application/octet-stream");
}

}  // namespace

FaultyObjects::FaultyObjects(TestService& service, std::size_t endpoint)
    : state_(std::make_shared<State>()) {
  service.handle(endpoint, "GET", "/objects/*", [state = state_](const RecordedRequest& request) {
    const std::string rel = request.path.substr(std::string_view("/objects/").size());
    std::lock_guard lock(state->mutex);
    const std::size_t n = state->counts[rel]++;
    auto it = state->objects.find(rel);
    if (it == state->objects.end()) return Reply::raw(404, "not found\n");
    const std::string& content = it->second;
    const auto range = request.header("Range");
    const auto& faults = state->faults[rel];
    if (n >= faults.size()) return correct(content, range);
    const ObjectFault& f = faults[n];
    using K = ObjectFault::Kind;
    switch (f.kind) {
      case K::Status:
        return Reply::raw(f.status, "scripted\n");
      case K::ResetAfter: {
        Reply r = correct(content, range);
        // The service sends half of the body it is given before the reset.
        const std::uint64_t full = r.body.size();
        r.body = r.body.substr(0, 2 * f.bytes);
        r.declared_length = full;
        r.fault = Fault::ResetMidBody;
        return r;
      }
      case K::StallAfterHead: {
        Reply r = correct(content, range);
        r.fault = Fault::StallAfterHead;
        return r;
      }
      case K::WrongContentRange: {
        Reply r = Reply::raw(206, content, "application/octet-stream");
        r.headers.push_back({"Content-Range", "bytes 0-" + std::to_string(content.size() - 1) +
                                                  "/" + std::to_string(content.size())});
        return r;
      }
      case K::IgnoreRange:
        return Reply::raw(200, content, "application/octet-stream");
      case K::Chunked: {
        Reply r = Reply::raw(200, content, "application/octet-stream");
        r.chunked = true;
        return r;
      }
      case K::WrongBytes: {
        Reply r = correct(content, range);
        if (!r.body.empty()) r.body.back() = static_cast<char>(r.body.back() ^ 0x5a);
        return r;
      }
      case K::TooLong:
        return Reply::raw(200, content + "!", "application/octet-stream");
    }
    return correct(content, range);
  });
}

void FaultyObjects::put(const std::string& rel, std::string content) {
  std::lock_guard lock(state_->mutex);
  state_->objects[rel] = std::move(content);
}

void FaultyObjects::script(const std::string& rel, std::vector<ObjectFault> faults) {
  std::lock_guard lock(state_->mutex);
  state_->faults[rel] = std::move(faults);
  state_->counts[rel] = 0;
}

std::size_t FaultyObjects::requests(const std::string& rel) const {
  std::lock_guard lock(state_->mutex);
  auto it = state_->counts.find(rel);
  return it == state_->counts.end() ? 0 : it->second;
}

}  // namespace tessaron::testing
