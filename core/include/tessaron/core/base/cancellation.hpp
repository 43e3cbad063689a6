// Cancellation tokens: a cheap shared flag that long-running operations watch. Cancelling a
// token cancels every child made from it, never its parent; callbacks registered on a token
// run once, on the thread that cancels it (or at once when it already was cancelled).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

namespace tessaron::core {

class CancellationRegistration;

class CancellationToken {
 public:
  // A new root token, not cancelled.
  CancellationToken();

  // A token that is cancelled with this one (and may also be cancelled on its own).
  [[nodiscard]] CancellationToken child() const;

  // Marks the token and all its descendants cancelled and runs their callbacks. Idempotent.
  void cancel() const;
  [[nodiscard]] bool is_cancelled() const;

  // Runs `callback` when the token is cancelled; at once (before returning) when it already
  // is. Dropping the registration unregisters the callback; a callback that is running then
  // is finished first, unless the registration is dropped from inside that callback.
  [[nodiscard]] CancellationRegistration on_cancel(std::function<void()> callback) const;

  struct State;

 private:
  explicit CancellationToken(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

class CancellationRegistration {
 public:
  CancellationRegistration() = default;
  CancellationRegistration(CancellationRegistration&& other) noexcept;
  CancellationRegistration& operator=(CancellationRegistration&& other) noexcept;
  CancellationRegistration(const CancellationRegistration&) = delete;
  CancellationRegistration& operator=(const CancellationRegistration&) = delete;
  ~CancellationRegistration();

  // Unregisters now.
  void reset();

 private:
  friend class CancellationToken;
  CancellationRegistration(std::weak_ptr<CancellationToken::State> state, std::uint64_t id)
      : state_(std::move(state)), id_(id) {}
  std::weak_ptr<CancellationToken::State> state_;
  std::uint64_t id_ = 0;
};

}  // namespace tessaron::core
