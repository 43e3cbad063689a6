// The name lookups of the server pings, on threads of their own. A system lookup cannot be
// interrupted: one that a ping's deadline gave up on keeps its thread until the resolver
// returns. Running them apart from the runtime's blocking pool keeps dead server names from
// starving file verification and the credential store; the bound on threads keeps many dead
// names from piling up threads.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tessaron::core::status {

using SocketAddresses = std::vector<boost::asio::ip::tcp::endpoint>;
using LookupResult = std::expected<SocketAddresses, std::string>;

// A blocking lookup of host and port: the socket addresses in the resolver's order, or the
// failure's text.
using Lookup = std::function<LookupResult(const std::string& host, std::uint16_t port)>;

// The system resolver (getaddrinfo, stream sockets, any address family).
[[nodiscard]] LookupResult system_lookup(const std::string& host, std::uint16_t port);

class LookupPool {
 public:
  static constexpr std::size_t kDefaultThreads = 64;
  static constexpr std::chrono::seconds kIdleThreadLife{30};

  // Threads are started as lookups arrive, at most `max_threads`, and end after
  // `idle_life` without work. Lookups beyond the bound wait for a thread, so the default is
  // well above the servers a network lists: a live name must not wait behind dead ones.
  explicit LookupPool(std::size_t max_threads = kDefaultThreads, Lookup lookup = system_lookup,
                      std::chrono::milliseconds idle_life = kIdleThreadLife);
  // Does not wait for lookups in progress: their threads end when the resolver returns.
  // Waiting lookups are answered with a failure.
  ~LookupPool();
  LookupPool(const LookupPool&) = delete;
  LookupPool& operator=(const LookupPool&) = delete;

  // The addresses of host:port. Cancelling the wait (a ping's deadline) abandons the lookup: a
  // lookup still waiting for a thread is never run, one in progress is left to end alone.
  [[nodiscard]] boost::asio::awaitable<LookupResult> resolve(std::string host,
                                                             std::uint16_t port) const;

  // Threads alive now, busy or idle, and lookups waiting for one (for tests).
  [[nodiscard]] std::size_t threads() const;
  [[nodiscard]] std::size_t waiting() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace tessaron::core::status
