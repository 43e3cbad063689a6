// Small facilities several commands share: opening a folder or a link with the desktop's own
// opener, the active-sync slot (at most one build download at a time) with its guard, and
// starting the token keeper of a signed-in session in the background.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <variant>

#include "app.hpp"
#include "tessaron/core/base/cancellation.hpp"

namespace tessaron::app {

// A command failure the page may offer to repeat: {message, retry}.
struct Failure {
  std::string message;
  bool retry = false;
  friend bool operator==(const Failure&, const Failure&) = default;
};

struct ShellFolder {
  std::filesystem::path path;
};
struct ShellLink {
  std::string url;  // which URLs are admitted is the caller's decision
};
using ShellTarget = std::variant<ShellFolder, ShellLink>;

// Starts `xdg-open <target>` (the target as one argument, no shell) and returns once it has
// started; the opener is reaped in the background and never waited for by the caller.
// The error is the system's when the opener cannot be started.
[[nodiscard]] std::error_code open_in_shell(const ShellTarget& target);
// The same with another opener program, for tests.
[[nodiscard]] std::error_code open_in_shell_with(const char* program, const ShellTarget& target);
// Makes open_in_shell start `program` instead of xdg-open (tests record what the commands
// open); an empty name restores xdg-open.
void set_shell_opener(std::string program);

// Proof that a sync holds the slot; releases it (only while it still holds this id) when it
// ends, however the sync ended.
class SyncGuard {
 public:
  SyncGuard(std::shared_ptr<AppState> state, std::uint64_t sync_id)
      : state_(std::move(state)), sync_id_(sync_id) {}
  SyncGuard(SyncGuard&& other) noexcept = default;
  SyncGuard& operator=(SyncGuard&&) = delete;
  SyncGuard(const SyncGuard&) = delete;
  SyncGuard& operator=(const SyncGuard&) = delete;
  ~SyncGuard();

  std::uint64_t sync_id() const { return sync_id_; }

 private:
  std::shared_ptr<AppState> state_;
  std::uint64_t sync_id_ = 0;
};

// Records the sync, or refuses with "Уже идёт загрузка сборки «<running>»" (retry false).
[[nodiscard]] std::variant<SyncGuard, Failure> claim_active_sync(std::shared_ptr<AppState> state,
                                                                 std::string build_name,
                                                                 core::CancellationToken token);
// Holds the slot for work that must not run beside a sync (`use` Repair or Cleanup), or
// refuses with the text ensure_no_active_sync gives. A sync that starts meanwhile is refused
// with a text that names the work.
[[nodiscard]] std::variant<SyncGuard, std::string> claim_slot_for(std::shared_ptr<AppState> state,
                                                                  std::string build_name,
                                                                  SlotUse use);
// None when no sync runs, else "Идёт загрузка сборки «<running>», дождитесь её конца" (or,
// while a repair or the store's clean-up holds the slot, a text that names it).
std::optional<std::string> ensure_no_active_sync(AppState& state);

// Starts the token keeper of the session with this generation on the runtime; nobody waits
// for it. Its body is the sign-in's keeper unless a test installs another with
// set_token_keeper (an empty one restores the default).
void spawn_token_keeper(std::shared_ptr<App> app, std::uint64_t generation);
using TokenKeeper =
    std::function<boost::asio::awaitable<void>(std::shared_ptr<App>, std::uint64_t)>;
void set_token_keeper(TokenKeeper keeper);

}  // namespace tessaron::app
