/*
 * Opens folders and links with an external opener program, guards the single active-sync slot in
 * AppState, and starts the token keeper coroutine. The opener's name and the keeper's body live in
 * function-local statics, each behind its own mutex, so tests can replace them while commands read
 * them. A claim takes active_sync_mutex, records an ActiveSync with a fresh id and returns a
 * SyncGuard whose destructor clears the slot only while that same id is still recorded. Each
 * refusal is worded from the use of whatever holds the slot.
 */
#include "command_helpers.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <mutex>

#include "commands/commands.hpp"
#include "tessaron/platform/child_process.hpp"

namespace tessaron::app {
namespace {

// Function-local statics are created on first use, so tests can install replacements before any
// command runs.
std::mutex& keeper_mutex() {
  static std::mutex mutex;
  return mutex;
}
TokenKeeper& keeper_body() {
  static TokenKeeper keeper;
  return keeper;
}

std::mutex& opener_mutex() {
  static std::mutex mutex;
  return mutex;
}
std::string& opener_program() {
  static std::string program = "xdg-open";
  return program;
}

}  // namespace

std::error_code open_in_shell_with(const char* program, const ShellTarget& target) {
  // The folder's path or the link's URL becomes one argv entry, so spaces or shell characters are
  // never split or interpreted.
  const std::string argument = std::visit(
      [](const auto& t) -> std::string {
        if constexpr (std::is_same_v<std::decay_t<decltype(t)>, ShellFolder>) {
          return t.path.string();
        } else {
          return t.url;
        }
      },
      target);
  // The opener gets no terminal of ours: its standard streams are /dev/null. Nobody waits
  // for it; the process object reaps it in the background when it goes.
  platform::ChildSpec spec;
  // The program's name is also passed as argv[0].
  spec.program = program;
  spec.argv = {program, argument};
  spec.stdout_mode = platform::ChildOutput::Null;
  spec.stderr_mode = platform::ChildOutput::Null;
  // The program is looked up on PATH.
  spec.search_path = true;
  auto started = platform::ChildProcess::start(spec);
  // Only a failure to start is reported; the opener's own exit status is never seen.
  if (!started) return started.error();
  return {};
}

std::error_code open_in_shell(const ShellTarget& target) {
  // The name is copied under the lock so the process starts outside it.
  std::string program;
  {
    std::lock_guard lock(opener_mutex());
    program = opener_program();
  }
  return open_in_shell_with(program.c_str(), target);
}

void set_shell_opener(std::string program) {
  std::lock_guard lock(opener_mutex());
  opener_program() = program.empty() ? "xdg-open" : std::move(program);
}

SyncGuard::~SyncGuard() {
  // A moved-from guard has a null state_ and releases nothing.
  if (!state_) return;
  std::lock_guard lock(state_->active_sync_mutex);
  // The id check stops an older guard from clearing a slot that a later claim now holds.
  if (state_->active_sync && state_->active_sync->sync_id == sync_id_) {
    state_->active_sync.reset();
  }
}

namespace {

// The refusal while the slot is held: `waiting` is the form that asks the player to wait.
std::string slot_busy_text(const ActiveSync& held, bool waiting) {
  // Repair and Cleanup have one wording each; only a sync has the waiting and non-waiting forms.
  switch (held.use) {
    case SlotUse::Repair:
      return "Идёт проверка файлов сборки «" + held.build_name + "», дождитесь её конца";
    case SlotUse::Cleanup:
      return "Идёт очистка хранилища, дождитесь её конца";
    case SlotUse::Sync:
      break;
  }
  if (waiting) return "Идёт загрузка сборки «" + held.build_name + "», дождитесь её конца";
  return "Уже идёт загрузка сборки «" + held.build_name + "»";
}

// Takes the empty slot; none when it is held (`state->active_sync` says by what).
std::optional<std::uint64_t> take_slot(AppState& state, std::string build_name,
                                       core::CancellationToken token, SlotUse use) {
  // Both callers hold active_sync_mutex, so the check and the store below happen together.
  if (state.active_sync) return std::nullopt;
  // fetch_add returns the previous value, so the first id is 0 and each claim gets a new one.
  const std::uint64_t id = state.next_sync_id.fetch_add(1);
  state.active_sync = ActiveSync{std::move(build_name), std::move(token), id, use};
  return id;
}

}  // namespace

std::variant<SyncGuard, Failure> claim_active_sync(std::shared_ptr<AppState> state,
                                                   std::string build_name,
                                                   core::CancellationToken token) {
  std::lock_guard lock(state->active_sync_mutex);
  auto id = take_slot(*state, std::move(build_name), std::move(token), SlotUse::Sync);
  // A busy slot is refused with retry false.
  if (!id) return Failure{slot_busy_text(*state->active_sync, false), false};
  return std::variant<SyncGuard, Failure>(std::in_place_type<SyncGuard>, state, *id);
}

std::variant<SyncGuard, std::string> claim_slot_for(std::shared_ptr<AppState> state,
                                                    std::string build_name, SlotUse use) {
  std::lock_guard lock(state->active_sync_mutex);
  // The slot is given an empty token for a repair or a clean-up.
  auto id = take_slot(*state, std::move(build_name), core::CancellationToken(), use);
  if (!id) return slot_busy_text(*state->active_sync, true);
  return std::variant<SyncGuard, std::string>(std::in_place_type<SyncGuard>, state, *id);
}

std::optional<std::string> ensure_no_active_sync(AppState& state) {
  std::lock_guard lock(state.active_sync_mutex);
  if (!state.active_sync) return std::nullopt;
  return slot_busy_text(*state.active_sync, true);
}

void set_token_keeper(TokenKeeper keeper) {
  std::lock_guard lock(keeper_mutex());
  keeper_body() = std::move(keeper);
}

void spawn_token_keeper(std::shared_ptr<App> app, std::uint64_t generation) {
  TokenKeeper keeper;
  {
    std::lock_guard lock(keeper_mutex());
    // The keeper is copied under the lock and started outside it.
    keeper = keeper_body();
  }
  // An empty keeper means none was installed, so the sign-in's default keeper is used.
  if (!keeper) keeper = commands::token_keeper;
  auto executor = app->runtime().executor();
  boost::asio::co_spawn(executor, keeper(std::move(app), generation), boost::asio::detached);
}

}  // namespace tessaron::app
