// What commands and background tasks hold on to: the shell's handle (windows, events,
// channels), the runtime they run on, and the application state once the set-up has
// published it.
#pragma once

#include <atomic>
#include <functional>
#include <memory>

#include "app_state.hpp"
#include "runtime.hpp"
#include "tessaron/shell/app_handle.hpp"

namespace tessaron::app {

class App {
 public:
  App(shell::AppHandle& shell, Runtime& runtime) : shell_(shell), runtime_(runtime) {}

  shell::AppHandle& shell() const { return shell_; }

  // Ends the event loop so that the process exits with `code` (after a self-update). The
  // start-up installs the handler; without one the request is only recorded.
  void set_exit_handler(std::function<void(int)> handler) { exit_handler_ = std::move(handler); }
  void request_exit(int code) {
    exit_requested_.store(code, std::memory_order_release);
    if (exit_handler_) exit_handler_(code);
  }
  // The code of the last request_exit, or -1.
  int exit_requested() const { return exit_requested_.load(std::memory_order_acquire); }
  Runtime& runtime() const { return runtime_; }

  // The registered state, or null before the set-up registered it.
  std::shared_ptr<AppState> state() const { return state_.load(std::memory_order_acquire); }
  // Registers the state once; a second registration is ignored.
  void register_state(std::shared_ptr<AppState> state) {
    std::shared_ptr<AppState> none;
    state_.compare_exchange_strong(none, std::move(state), std::memory_order_acq_rel);
  }

 private:
  shell::AppHandle& shell_;
  Runtime& runtime_;
  std::atomic<std::shared_ptr<AppState>> state_;
  std::function<void(int)> exit_handler_;
  std::atomic<int> exit_requested_{-1};
};

}  // namespace tessaron::app
