// The local test service that integration tests (and the demo) talk to over loopback: several
// endpoints on 127.0.0.1 with ephemeral ports, plain HTTP or HTTPS with a TestCa, each under an
// optional path prefix. It records every request, plays scripted replies per route (with
// delays, stalls, closes, resets and redirect chains), serves the Connect routes of
// tessaron.api.v1.LauncherService and the object store with byte ranges. New route families
// (authentication server, skins, community document) plug in through handle().
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tessaron/testing/test_ca.hpp"

namespace tessaron::testing {

struct Header {
  std::string name;
  std::string value;
};

struct RecordedRequest {
  std::size_t endpoint = 0;
  std::string method;
  std::string target;  // as sent, with the endpoint's prefix
  std::string path;    // without the prefix
  std::vector<Header> headers;
  std::string body;

  // The first header of this name (case-insensitive), none when absent.
  std::optional<std::string> header(std::string_view name) const;
};

// What happens on the wire after the request has been read.
enum class Fault : std::uint8_t {
  None,
  CloseBeforeHead,  // close the connection without answering
  NoAnswer,         // keep the connection open and never answer
  StallAfterHead,   // send the head (declaring the length), then nothing more
  CloseMidBody,     // send the head and half the body, then close
  ResetMidBody,     // send the head and half the body, then reset the connection
};

// Holds back the replies that carry it until the test opens it, so that a test can order
// answers without delays.
class ReplyGate {
 public:
  ReplyGate();
  ~ReplyGate();
  ReplyGate(const ReplyGate&) = delete;
  ReplyGate& operator=(const ReplyGate&) = delete;

  // Lets every held reply and every later one go.
  void open();
  // Blocks until `count` requests have reached the gate.
  void wait_reached(std::size_t count = 1) const;

  struct State;
  // The service's side: `release` runs once the gate is open (at once when it already is).
  void pass(std::function<void()> release);

 private:
  std::unique_ptr<State> state_;
};

// A body read from a file on disk while it is sent, a block at a time: `length` bytes from
// `offset`, then `suffix`. The file is opened when the reply goes out.
struct FileBody {
  std::string path;
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
  std::string suffix;

  std::uint64_t size() const { return length + suffix.size(); }
};

struct Reply {
  unsigned status = 200;
  std::vector<Header> headers;
  std::string body;
  // Sent instead of `body` when set.
  std::optional<FileBody> file_body;
  std::chrono::milliseconds delay{0};  // before the head
  Fault fault = Fault::None;
  // The Content-Length to declare instead of the body's size.
  std::optional<std::uint64_t> declared_length;
  // Send the body chunked, without a Content-Length.
  bool chunked = false;
  // Held until this gate opens (after `delay`).
  std::shared_ptr<ReplyGate> gate;

  // 200 with a protobuf body (e.g. a libprotobuf message's SerializeAsString()).
  static Reply message(std::string bytes);
  static Reply raw(unsigned status, std::string body, std::string content_type = "text/plain");
  static Reply redirect(unsigned status, std::string location);
  static Reply file(unsigned status, FileBody body,
                    std::string content_type = "application/octet-stream");

  Reply with_delay(std::chrono::milliseconds d) &&;
  Reply with_fault(Fault f) &&;
  Reply held_by(std::shared_ptr<ReplyGate> g) &&;
};

enum class JsonForm : std::uint8_t { Object, Array };

// The detail type the service sends when a sign-in needs the second factor.
inline constexpr std::string_view kTwoFactorDetailType =
    "type.googleapis.com/tessaron.api.v1.TwoFactorRequired";

// A Connect error answer: JSON {"code","message","details":[{"type","value"}]} or the array
// form [code, message, [[type], ...]]; a missing message is left out (object) or null (array).
Reply connect_error(unsigned status, std::string code, std::optional<std::string> message = {},
                    std::vector<std::string> detail_types = {}, JsonForm form = JsonForm::Object);

// "/tessaron.api.v1.LauncherService/<method>"
std::string connect_path(std::string_view method);

struct EndpointOptions {
  bool tls = false;
  std::string prefix;  // e.g. "/api" (no trailing slash); requests outside it get 404
};

using Handler = std::function<Reply(const RecordedRequest&)>;

class TestService {
 public:
  // `ca` signs the certificates of TLS endpoints; it must outlive the service.
  explicit TestService(const TestCa* ca = nullptr);
  ~TestService();
  TestService(const TestService&) = delete;
  TestService& operator=(const TestService&) = delete;

  // Starts listening at once; answers the endpoint's index.
  std::size_t add_endpoint(EndpointOptions options = {});
  // "http://127.0.0.1:<port><prefix>" (https for TLS endpoints).
  std::string base_url(std::size_t endpoint) const;
  std::uint16_t port(std::size_t endpoint) const;

  // Replies for a route (method and path without the prefix), in order; the last one stays
  // for every later request.
  void script(std::size_t endpoint, std::string method, std::string path,
              std::vector<Reply> replies);
  void script_connect(std::size_t endpoint, std::string_view connect_method, Reply reply);
  // A handler for a route when no script is set; path ending in "*" matches a prefix.
  void handle(std::size_t endpoint, std::string method, std::string path, Handler handler);
  // `hops` redirects (status `status`) from the route to `final_location` (an absolute URL).
  void redirect_chain(std::size_t endpoint, std::string method, std::string path, unsigned hops,
                      std::string final_location, unsigned status = 307);

  // The object store shared by all endpoints: GET /objects/<algorithm>/<2 hex>/<2 hex>/<digest>
  // with "Range: bytes=N-" or "bytes=N-M".
  void put_object(std::string algorithm, std::string digest, std::string content);

  std::vector<RecordedRequest> requests() const;
  std::vector<RecordedRequest> requests(std::size_t endpoint) const;
  void clear_requests();
  // Hears every request as it is recorded, on the service's thread; empty: nobody.
  void on_request(std::function<void(const RecordedRequest&)> observer);
  // Connections accepted by the endpoint so far.
  std::size_t connections(std::size_t endpoint) const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace tessaron::testing
