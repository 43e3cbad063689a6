// Waiting in a test for something another thread brings about: checked every millisecond, and
// given up after a limit so that a lost wake fails the test instead of hanging the run.
#pragma once

#include <chrono>
#include <thread>

namespace tessaron::testing {

// True once `done()` holds; false when it still does not after `limit`.
template <class Pred>
bool eventually(Pred done, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace tessaron::testing
