// Work handed to the UI thread by a thread that waits for its result. Once the shell closes
// (its loop has stopped), every waiting hand-off fails at once and every later one fails
// without waiting, so a runtime worker that waits on the UI thread at quit never holds up the
// join of the runtime; a job that runs after the close does nothing.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace tessaron::shell {

class UiHandoff {
 public:
  using Post = std::function<void(std::function<void()>)>;

  // Posts `fn` with `post` and waits for its result; none when the hand-off is closed before
  // the result arrives.
  template <class F>
  auto call(const Post& post, F fn) -> std::optional<decltype(fn())> {
    using R = decltype(fn());
    struct Slot {
      std::optional<R> result;
    };
    auto slot = std::make_shared<Slot>();
    {
      std::lock_guard lock(state_->mutex);
      if (state_->closed) return std::nullopt;
    }
    post([state = state_, slot, fn = std::move(fn)]() mutable {
      {
        std::lock_guard lock(state->mutex);
        if (state->closed) return;
      }
      R value = fn();
      std::lock_guard lock(state->mutex);
      slot->result.emplace(std::move(value));
      state->changed.notify_all();
    });
    std::unique_lock lock(state_->mutex);
    state_->changed.wait(lock, [&] { return slot->result.has_value() || state_->closed; });
    return std::move(slot->result);
  }

  // Fails every waiting and every later call.
  void close() {
    std::lock_guard lock(state_->mutex);
    state_->closed = true;
    state_->changed.notify_all();
  }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    bool closed = false;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace tessaron::shell
