/*
 * Runs fake TCP status servers on loopback ports. Each server records the bytes of every
 * connection by index, and once a full varint-framed request and the two bytes after it have
 * arrived, writes its scripted reply and shuts down its send side. All sockets run on one
 * io_context, driven by a thread started in the constructor. Test-thread methods read the shared
 * server records under one mutex, and wait_closed sleeps on a condition variable that each
 * finished connection signals. The StatusReply builders produce varint-framed packets or raw,
 * truncated or silent replies.
 */
#include "tessaron/testing/status_peer.hpp"

#include <array>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

namespace tessaron::testing {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;

// The length of the request in `bytes` (VarInt frame length, the frame, then 01 00) once all of
// it has arrived.
std::optional<std::size_t> complete_request(const std::string& bytes) {
  // Reads up to five varint bytes as the frame length, and the total is the prefix bytes plus the
  // length plus 2. For a first byte of 0x10, the length is 16 and the request is complete at 1 +
  // 16 + 2 = 19 bytes. Five bytes that all have the high bit set give nullopt.
  std::uint64_t length = 0;
  for (std::size_t i = 0; i < bytes.size() && i < 5; ++i) {
    const auto byte = static_cast<std::uint8_t>(bytes[i]);
    length |= static_cast<std::uint64_t>(byte & 0x7F) << (7 * i);
    if ((byte & 0x80) == 0) {
      const std::uint64_t total = i + 1 + length + 2;
      if (bytes.size() >= total) return static_cast<std::size_t>(total);
      return std::nullopt;
    }
  }
  return std::nullopt;
}

}  // namespace

struct StatusPeer::State {
  // `received` holds one string per accepted connection, in accept order, and `closed` counts
  // connections whose serve loop has ended.
  struct Server {
    explicit Server(asio::io_context& io) : acceptor(io) {}
    tcp::acceptor acceptor;
    std::uint16_t port = 0;
    StatusReply reply;
    std::vector<std::string> received;
    std::size_t closed = 0;
  };

  asio::io_context io;
  // The work guard keeps io.run from returning while there is nothing to do; the destructor resets
  // it.
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work{io.get_executor()};
  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  std::vector<std::unique_ptr<Server>> servers;
  std::thread runner;

  // The reference stays valid after the lock is released because each Server is kept in a
  // unique_ptr, so growing the vector does not move it. A bad index throws std::out_of_range from
  // at().
  Server& server(std::size_t index) const {
    std::lock_guard lock(mutex);
    return *servers.at(index);
  }

  asio::awaitable<void> serve(Server& server, tcp::socket socket, std::size_t index) {
    // The reply is copied when the connection starts, so set_reply affects only later connections.
    StatusReply reply;
    {
      std::lock_guard lock(mutex);
      reply = server.reply;
    }
    std::string seen;
    bool answered = false;
    std::array<char, 4096> chunk{};
    for (;;) {
      auto [ec, n] =
          co_await socket.async_read_some(asio::buffer(chunk), asio::as_tuple(asio::use_awaitable));
      // Any read error, including end of stream, ends the loop and counts the connection as
      // closed.
      if (ec) break;
      {
        std::lock_guard lock(mutex);
        server.received[index].append(chunk.data(), n);
      }
      seen.append(chunk.data(), n);
      // After the reply, or when the server is silent, reading goes on so that everything the
      // client sends is still recorded.
      if (answered || reply.silent || !complete_request(seen)) continue;
      answered = true;
      (void)co_await asio::async_write(socket, asio::buffer(reply.bytes),
                                       asio::as_tuple(asio::use_awaitable));
      // The close as the client sees it; what it still sends is recorded until it closes too.
      boost::system::error_code ignored;
      socket.shutdown(tcp::socket::shutdown_send, ignored);
    }
    {
      std::lock_guard lock(mutex);
      ++server.closed;
    }
    changed.notify_all();
  }

  asio::awaitable<void> accept(Server& server) {
    for (;;) {
      auto [ec, socket] =
          co_await server.acceptor.async_accept(asio::as_tuple(asio::use_awaitable));
      // An accept error, as when the context stops, ends this server's accept loop.
      if (ec) co_return;
      std::size_t index = 0;
      {
        std::lock_guard lock(mutex);
        // The slot is reserved under the lock before serving starts, so connections() counts a
        // connection as soon as it is accepted.
        index = server.received.size();
        server.received.emplace_back();
      }
      asio::co_spawn(io, serve(server, std::move(socket), index), asio::detached);
    }
  }
};

// Writes 7 bits at a time, low group first, so 300 becomes 0xAC 0x02; a uint32 takes at most five
// bytes.
std::string status_varint(std::uint32_t value) {
  std::string out;
  for (;;) {
    const auto low = static_cast<char>(value & 0x7F);
    value >>= 7;
    if (value == 0) {
      out.push_back(low);
      return out;
    }
    out.push_back(static_cast<char>(low | 0x80));
  }
}

// Fills the given counts into a fixed JSON document with an empty sample list.
std::string status_document(std::int64_t online, std::int64_t max) {
  return R"({"version":{"name":"1.21","protocol":767},"players":{"max":)" + std::to_string(max) +
         R"(,"online":)" + std::to_string(online) +
         R"(,"sample":[]},"description":{"text":"Tessaron test server"}})";
}

// The packet is varint id, varint JSON length, then the JSON, and it is framed by its varint
// length. A 50-byte JSON with id 0 gives a 52-byte packet with the prefix 0x34.
StatusReply StatusReply::document(std::string_view json, std::uint32_t packet_id) {
  const std::string packet = status_varint(packet_id) +
                             status_varint(static_cast<std::uint32_t>(json.size())) +
                             std::string(json);
  return raw(status_varint(static_cast<std::uint32_t>(packet.size())) + packet);
}

StatusReply StatusReply::players(std::int64_t online, std::int64_t max) {
  return document(status_document(online, max));
}

StatusReply StatusReply::raw(std::string bytes) {
  StatusReply reply;
  reply.bytes = std::move(bytes);
  return reply;
}

// A silent reply records what arrives but never writes anything.
StatusReply StatusReply::never_answer() {
  StatusReply reply;
  reply.silent = true;
  return reply;
}

// Truncates the reply to `count` bytes; a count at or above the size leaves it unchanged.
StatusReply StatusReply::cut_to(std::size_t count) && {
  if (bytes.size() > count) bytes.resize(count);
  return std::move(*this);
}

StatusPeer::StatusPeer() : state_(std::make_shared<State>()) {
  // Captures the raw State pointer; this holds because the destructor joins the thread before
  // state_ is released.
  state_->runner = std::thread([state = state_.get()] { state->io.run(); });
}

// Drops the guard, stops the context and joins the runner before the servers are cleared, so no
// handler touches a Server while it is being destroyed.
StatusPeer::~StatusPeer() {
  state_->work.reset();
  state_->io.stop();
  state_->runner.join();
  // The acceptors go before the context that owns their service.
  state_->servers.clear();
}

// Binding port 0 lets the system choose a free port, which is read back from the acceptor. The
// server is stored before its accept loop is spawned, so `index` is valid as soon as connections
// arrive.
std::size_t StatusPeer::add_server(StatusReply reply) {
  auto server = std::make_unique<State::Server>(state_->io);
  const tcp::endpoint loopback(asio::ip::address_v4::loopback(), 0);
  server->acceptor.open(loopback.protocol());
  server->acceptor.bind(loopback);
  server->acceptor.listen();
  server->port = server->acceptor.local_endpoint().port();
  server->reply = std::move(reply);
  State::Server& ref = *server;
  std::size_t index = 0;
  {
    std::lock_guard lock(state_->mutex);
    index = state_->servers.size();
    state_->servers.push_back(std::move(server));
  }
  asio::co_spawn(state_->io, state_->accept(ref), asio::detached);
  return index;
}

// server() takes and releases the lock, then the lock is taken again to write the reply; this is
// only seen by connections accepted afterwards.
void StatusPeer::set_reply(std::size_t server, StatusReply reply) {
  State::Server& s = state_->server(server);
  std::lock_guard lock(state_->mutex);
  s.reply = std::move(reply);
}

std::uint16_t StatusPeer::port(std::size_t server) const {
  return state_->server(server).port;
}

std::string StatusPeer::address(std::size_t server) const {
  return "127.0.0.1:" + std::to_string(port(server));
}

std::size_t StatusPeer::connections(std::size_t server) const {
  State::Server& s = state_->server(server);
  std::lock_guard lock(state_->mutex);
  return s.received.size();
}

std::vector<std::string> StatusPeer::received(std::size_t server) const {
  State::Server& s = state_->server(server);
  std::lock_guard lock(state_->mutex);
  return s.received;
}

// Counts every connection closed so far, including those closed before this call. It returns false
// if fewer than `count` have closed when the timeout ends.
bool StatusPeer::wait_closed(std::size_t server, std::size_t count, double seconds) const {
  State::Server& s = state_->server(server);
  std::unique_lock lock(state_->mutex);
  return state_->changed.wait_for(lock, std::chrono::duration<double>(seconds),
                                  [&] { return s.closed >= count; });
}

}  // namespace tessaron::testing
