// A loopback port where nothing listens, for tests of what a refused connection gives. The port
// stays bound (never listening) while the object lives: a port only bound and released a moment
// ago is the kernel's next pick for another test's service, which would then answer there.
#pragma once

#include <cstdint>

namespace tessaron::testing {

class ClosedLoopbackPort {
 public:
  ClosedLoopbackPort();
  ~ClosedLoopbackPort();
  ClosedLoopbackPort(const ClosedLoopbackPort&) = delete;
  ClosedLoopbackPort& operator=(const ClosedLoopbackPort&) = delete;

  std::uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

}  // namespace tessaron::testing
