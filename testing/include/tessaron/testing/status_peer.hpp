// Game servers that answer the status exchange over loopback, for the tests of the server ping
// and the player counts (and the test-service program). Each server listens on 127.0.0.1 on a
// port of its own, records every byte each connection sends, and answers as scripted: once it
// has read the handshake frame (by its length) and the two bytes of the status request, it
// sends its reply's bytes and closes, or it keeps the connection open and says nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tessaron::testing {

struct StatusReply {
  std::string bytes;    // sent as they are, then the connection is closed
  bool silent = false;  // accept, read, and never answer

  // A status answer: VarInt packet length, VarInt packet id, VarInt text length, the text.
  static StatusReply document(std::string_view json, std::uint32_t packet_id = 0);
  // A status document with a version, a description and `online` and `max` as JSON numbers.
  static StatusReply players(std::int64_t online, std::int64_t max);
  // Any bytes, for answers the framing cannot make.
  static StatusReply raw(std::string bytes);
  static StatusReply never_answer();

  // Only the first `count` bytes, then the close.
  StatusReply cut_to(std::size_t count) &&;
};

// The protocol's VarInt, written independently of the launcher's own code.
std::string status_varint(std::uint32_t value);

// The JSON of StatusReply::players.
std::string status_document(std::int64_t online, std::int64_t max);

class StatusPeer {
 public:
  StatusPeer();
  ~StatusPeer();
  StatusPeer(const StatusPeer&) = delete;
  StatusPeer& operator=(const StatusPeer&) = delete;

  // Starts a server with this reply; answers its index.
  std::size_t add_server(StatusReply reply);
  void set_reply(std::size_t server, StatusReply reply);

  std::uint16_t port(std::size_t server) const;
  // "127.0.0.1:<port>".
  std::string address(std::size_t server) const;

  // The connections accepted so far.
  std::size_t connections(std::size_t server) const;
  // What each connection sent, in the order they were accepted; a connection's bytes are
  // complete once the other side has closed it.
  std::vector<std::string> received(std::size_t server) const;
  // Blocks until `count` connections of the server have been closed by the other side
  // (at most `seconds`); false when that did not happen in time.
  bool wait_closed(std::size_t server, std::size_t count, double seconds = 10) const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace tessaron::testing
