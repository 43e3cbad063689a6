// A small HTTP CONNECT proxy on 127.0.0.1 for tests of https through a proxy: for each
// "CONNECT host:port" it opens the target and answers "200 Connection established", then relays
// the bytes both ways; a target that cannot be reached gets "502 Bad Gateway". Anything but
// CONNECT gets "405 Method Not Allowed".
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tessaron::testing {

class ConnectProxy {
 public:
  // Starts listening at once, on a thread of its own.
  ConnectProxy();
  ~ConnectProxy();
  ConnectProxy(const ConnectProxy&) = delete;
  ConnectProxy& operator=(const ConnectProxy&) = delete;

  // "http://127.0.0.1:<port>", the value for HTTPS_PROXY.
  std::string url() const;
  std::uint16_t port() const;
  // The "host:port" of every CONNECT so far, in the order they arrived.
  std::vector<std::string> targets() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace tessaron::testing
