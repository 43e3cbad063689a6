/*
 * Serves GET /objects/<rel> on one endpoint from objects held either in memory or as files, and
 * misbehaves on purpose according to a per-object script. The n-th request for a rel uses the n-th
 * scripted fault; once the script runs out, every answer is correct. The per-rel counter behind
 * requests() counts every request, including 404s. script() replaces the faults and resets that
 * counter. Fault kinds that depend on the wire (reset, stall) are set as flags on the Reply for
 * the service to act on.
 */
#include "tessaron/testing/object_faults.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <charconv>

namespace tessaron::testing {
namespace {

using Stored = FaultyObjects::Stored;

// `length` bytes from `offset` of the object, then `suffix`, as a reply's body.
Reply body_of(unsigned status, const Stored& object, std::uint64_t offset, std::uint64_t length,
              std::string suffix = {}) {
  // File-backed objects are answered by path, offset and length, and the suffix is sent after
  // them.
  if (object.file) {
    return Reply::file(status, {object.file->string(), offset, length, std::move(suffix)});
  }
  return Reply::raw(status, object.content.substr(offset, length) + suffix,
                    "application/octet-stream");
}

// The correct answer to a request of `object` with an optional "bytes=n-" range.
Reply correct(const Stored& object, const std::optional<std::string>& range) {
  std::uint64_t start = 0;
  const std::uint64_t size = object.size;
  if (range && range->starts_with("bytes=") && range->ends_with("-")) {
    // Skips the six-character prefix and the trailing dash: "bytes=100-" gives the digits "100".
    const std::string_view digits(range->data() + 6, range->size() - 7);
    // If the digits do not parse, start stays 0 and the whole object is sent as 206.
    std::from_chars(digits.data(), digits.data() + digits.size(), start);
    if (start >= size) {
      Reply r = Reply::raw(416, "");
      r.headers.push_back({"Content-Range", "bytes */" + std::to_string(size)});
      return r;
    }
    Reply r = body_of(206, object, start, size - start);
    r.headers.push_back({"Content-Range", "bytes " + std::to_string(start) + "-" +
                                              std::to_string(size - 1) + "/" +
                                              std::to_string(size)});
    return r;
  }
  return body_of(200, object, 0, size);
}

// The reply's body cut to its first `n` bytes.
void keep_first(Reply& r, std::uint64_t n) {
  if (r.file_body) {
    // Never lengthens: n beyond the current length leaves it as it is.
    r.file_body->length = std::min(r.file_body->length, n);
  } else {
    r.body = r.body.substr(0, n);
  }
}

// The reply's last body byte changed.
void change_last_byte(Reply& r) {
  if (!r.file_body) {
    if (!r.body.empty()) r.body.back() = static_cast<char>(r.body.back() ^ 0x5a);
    return;
  }
  FileBody& body = *r.file_body;
  if (body.length == 0) return;
  char last = 0;
  const int fd = ::open(body.path.c_str(), O_RDONLY | O_CLOEXEC);
  const bool read =
      fd >= 0 && ::pread(fd, &last, 1, static_cast<off_t>(body.offset + body.length - 1)) == 1;
  if (fd >= 0) ::close(fd);
  if (!read) return;  // the file is gone: the 500 of the service says so
  // The shortened file range plus the altered byte at the front of the suffix keeps the body's
  // total length unchanged.
  --body.length;
  body.suffix.insert(body.suffix.begin(), static_cast<char>(last ^ 0x5a));
}

}  // namespace

FaultyObjects::FaultyObjects(TestService& service, std::size_t endpoint)
    : state_(std::make_shared<State>()) {
  service.handle(endpoint, "GET", "/objects/*", [state = state_](const RecordedRequest& request) {
    const std::string rel = request.path.substr(std::string_view("/objects/").size());
    std::lock_guard lock(state->mutex);
    // Counted before the object lookup, so requests for unknown rels are counted too.
    const std::size_t n = state->counts[rel]++;
    auto it = state->objects.find(rel);
    if (it == state->objects.end()) return Reply::raw(404, "not found\n");
    const Stored& object = it->second;
    const auto range = request.header("Range");
    // operator[] gives an unscripted rel an empty list, so its requests all get correct answers.
    const auto& faults = state->faults[rel];
    if (n >= faults.size()) return correct(object, range);
    const ObjectFault& f = faults[n];
    using K = ObjectFault::Kind;
    switch (f.kind) {
      case K::Status:
        return Reply::raw(f.status, "scripted\n");
      case K::ResetAfter: {
        Reply r = correct(object, range);
        // The service sends half of the body it is given before the reset.
        const std::uint64_t full = r.file_body ? r.file_body->size() : r.body.size();
        // With f.bytes 100, the body is cut to 200 bytes while the header still declares the full
        // length.
        keep_first(r, 2 * f.bytes);
        r.declared_length = full;
        r.fault = Fault::ResetMidBody;
        return r;
      }
      case K::StallAfterHead: {
        Reply r = correct(object, range);
        r.fault = Fault::StallAfterHead;
        return r;
      }
      case K::WrongContentRange: {
        // Always answers from byte 0 as 206, whatever range was asked for.
        Reply r = body_of(206, object, 0, object.size);
        r.headers.push_back({"Content-Range", "bytes 0-" + std::to_string(object.size - 1) + "/" +
                                                  std::to_string(object.size)});
        return r;
      }
      case K::IgnoreRange:
        return body_of(200, object, 0, object.size);
      case K::Chunked: {
        Reply r = body_of(200, object, 0, object.size);
        r.chunked = true;
        return r;
      }
      case K::WrongBytes: {
        Reply r = correct(object, range);
        change_last_byte(r);
        return r;
      }
      case K::TooLong:
        // One extra byte after the full object, under status 200.
        return body_of(200, object, 0, object.size, "!");
    }
    return correct(object, range);
  });
}

void FaultyObjects::put(const std::string& rel, std::string content) {
  std::lock_guard lock(state_->mutex);
  const std::uint64_t size = content.size();
  state_->objects[rel] = Stored{std::move(content), std::nullopt, size};
}

void FaultyObjects::put_file(const std::string& rel, const std::filesystem::path& file) {
  // The size is read once, when the file is stored.
  const std::uint64_t size = std::filesystem::file_size(file);
  std::lock_guard lock(state_->mutex);
  state_->objects[rel] = Stored{{}, file, size};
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
