/*
 * Copies of a token share one mutex-guarded State. cancel() sets its flag once, runs each
 * registered callback with the lock released, and then cancels the live children made by child().
 * A registration removes its callback on reset, move-assignment or destruction. When that happens
 * on a thread other than the one running the callback, it also waits until the callback has
 * returned.
 */
#include "tessaron/core/base/cancellation.hpp"

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace tessaron::core {

struct CancellationToken::State {
  std::mutex mutex;
  // Notified after each callback returns, so that reset() waiters can recheck running_id.
  std::condition_variable idle;
  bool cancelled = false;
  // Ids start at 1 because 0 means no registration in CancellationRegistration and no callback
  // running in running_id.
  std::uint64_t next_id = 1;
  std::map<std::uint64_t, std::function<void()>> callbacks;
  // Held weakly, so a child that all its owners dropped is not kept alive by its parent.
  std::vector<std::weak_ptr<State>> children;
  // The callback being run by cancel(), and by which thread, so that unregistering waits for
  // it (or does not, from inside it).
  std::uint64_t running_id = 0;
  std::thread::id running_thread;
};

namespace {

void cancel_state(const std::shared_ptr<CancellationToken::State>& state) {
  std::vector<std::weak_ptr<CancellationToken::State>> children;
  {
    std::unique_lock lock(state->mutex);
    if (state->cancelled) return;
    state->cancelled = true;
    // Children are taken out under the parent's lock but cancelled after it is released, so no two
    // token locks are ever held together here.
    children.swap(state->children);
    while (!state->callbacks.empty()) {
      // Each callback is removed before it runs and called unlocked, so it may register,
      // unregister or cancel on this same token without deadlock; on_cancel then sees the flag and
      // runs at once.
      auto node = state->callbacks.extract(state->callbacks.begin());
      state->running_id = node.key();
      state->running_thread = std::this_thread::get_id();
      lock.unlock();
      node.mapped()();
      lock.lock();
      state->running_id = 0;
      state->idle.notify_all();
    }
  }
  for (auto& weak : children) {
    if (auto child = weak.lock()) cancel_state(child);
  }
}

}  // namespace

CancellationToken::CancellationToken() : state_(std::make_shared<State>()) {}

CancellationToken CancellationToken::child() const {
  auto child = std::make_shared<State>();
  bool cancel_now = false;
  {
    std::lock_guard lock(state_->mutex);
    if (state_->cancelled) {
      cancel_now = true;
    } else {
      // Expired entries are pruned on each new child, so the list does not grow with children that
      // are already gone.
      std::erase_if(state_->children, [](const auto& weak) { return weak.expired(); });
      state_->children.push_back(child);
    }
  }
  // The child is not shared yet and has no callbacks, so setting the flag without its lock is
  // enough.
  if (cancel_now) child->cancelled = true;
  return CancellationToken(std::move(child));
}

void CancellationToken::cancel() const {
  cancel_state(state_);
}

bool CancellationToken::is_cancelled() const {
  std::lock_guard lock(state_->mutex);
  return state_->cancelled;
}

CancellationRegistration CancellationToken::on_cancel(std::function<void()> callback) const {
  {
    std::lock_guard lock(state_->mutex);
    if (!state_->cancelled) {
      const std::uint64_t id = state_->next_id++;
      state_->callbacks.emplace(id, std::move(callback));
      return CancellationRegistration(state_, id);
    }
  }
  // On a token that is already cancelled, the callback runs at once on the calling thread and the
  // returned registration is empty.
  callback();
  return {};
}

CancellationRegistration::CancellationRegistration(CancellationRegistration&& other) noexcept
    : state_(std::move(other.state_)), id_(std::exchange(other.id_, 0)) {}

CancellationRegistration& CancellationRegistration::operator=(
    CancellationRegistration&& other) noexcept {
  if (this != &other) {
    reset();
    state_ = std::move(other.state_);
    id_ = std::exchange(other.id_, 0);
  }
  return *this;
}

CancellationRegistration::~CancellationRegistration() {
  reset();
}

void CancellationRegistration::reset() {
  auto state = state_.lock();
  state_.reset();
  // An id of 0 means empty, moved-from or already reset; an expired state means no cancel is in
  // progress, since cancel_state holds the state while it runs.
  if (!state || id_ == 0) return;
  std::unique_lock lock(state->mutex);
  state->callbacks.erase(id_);
  // When the callback itself unregisters, it runs on this same thread, and waiting for it to
  // return would deadlock.
  if (state->running_thread != std::this_thread::get_id()) {
    state->idle.wait(lock, [&] { return state->running_id != id_; });
  }
  id_ = 0;
}

}  // namespace tessaron::core
