// The gate that holds scripted replies back until a test opens it.
#include <condition_variable>
#include <mutex>
#include <vector>

#include "tessaron/testing/test_service.hpp"

namespace tessaron::testing {

// `reached` counts every pass, whether it was held or not. `held` queues the releases that arrived
// while the gate was closed, and the condition variable wakes wait_reached.
struct ReplyGate::State {
  mutable std::mutex mutex;
  mutable std::condition_variable reached_changed;
  bool open = false;
  std::size_t reached = 0;
  std::vector<std::function<void()>> held;
};

ReplyGate::ReplyGate() : state_(std::make_unique<State>()) {}
ReplyGate::~ReplyGate() = default;

// Swaps the queue out under the lock and runs the releases after unlocking, in arrival order, so a
// release that reaches back into the gate does not deadlock on the non-recursive mutex.
void ReplyGate::open() {
  std::vector<std::function<void()>> held;
  {
    std::lock_guard lock(state_->mutex);
    state_->open = true;
    held.swap(state_->held);
  }
  for (auto& release : held) release();
}

// Returns once at least `count` passes have arrived, counting the ones still held.
void ReplyGate::wait_reached(std::size_t count) const {
  std::unique_lock lock(state_->mutex);
  state_->reached_changed.wait(lock, [&] { return state_->reached >= count; });
}

// Counts the arrival and notifies waiters before deciding. If the gate is open, the release runs
// at once on the caller's thread, outside the lock.
void ReplyGate::pass(std::function<void()> release) {
  {
    std::lock_guard lock(state_->mutex);
    ++state_->reached;
    state_->reached_changed.notify_all();
    if (!state_->open) {
      state_->held.push_back(std::move(release));
      return;
    }
  }
  release();
}

Reply Reply::held_by(std::shared_ptr<ReplyGate> g) && {
  gate = std::move(g);
  return std::move(*this);
}

}  // namespace tessaron::testing
