// The launcher's one program-defined state: the core state and the run-time pieces that belong
// to the shell's commands (log folder, agent jar, game log, session, running sync and game).
// The set-up builds it once and publishes it in the App; it is never replaced.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <system_error>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "tessaron/core/account/player_face.hpp"
#include "tessaron/core/account/session.hpp"
#include "tessaron/core/account/sign_in.hpp"
#include "tessaron/core/base/async_mutex.hpp"
#include "tessaron/core/base/cancellation.hpp"
#include "tessaron/core/gamelog/game_log.hpp"
#include "tessaron/core/state/core_state.hpp"
#include "tessaron/core/status/lookup_pool.hpp"
#include "tessaron/core/update/install_target.hpp"

namespace tessaron::app {

// What holds the active-sync slot: a sync, or work on the files that must not run beside one
// (a repair of a build, the garbage collection of the store).
enum class SlotUse : std::uint8_t { Sync, Repair, Cleanup };

// The record of the running build sync.
struct ActiveSync {
  std::string build_name;
  core::CancellationToken cancel;
  std::uint64_t sync_id = 0;
  SlotUse use = SlotUse::Sync;
};

// The game that runs: cancelling its token asks the game's watcher to kill it; the session is
// the game log's session of that game.
struct RunningGame {
  core::CancellationToken token;
  std::uint64_t session = 0;
};

// What the self-update reaches outside the launcher: how it is installed, the environment, and
// how the new program is started. The set-up gives the real ones; tests give copies in
// temporary folders and a recording stand-in, so no test ever replaces a real program.
struct UpdateHooks {
  std::function<core::InstallTarget()> install_target = core::detect_install_target;
  core::EnvLookup env = core::process_environment();
  // Starts the program with the launcher's environment plus TESSARON_UPDATED_TO=<version>;
  // the system's error when it cannot be started.
  std::function<std::error_code(const std::filesystem::path& program, const std::string& version)>
      relaunch;
};

struct AppState {
  AppState(std::shared_ptr<core::CoreState> core, std::filesystem::path launcher_log_dir,
           std::filesystem::path authlib_jar)
      : core(std::move(core)),
        launcher_log_dir(std::move(launcher_log_dir)),
        authlib_jar(std::move(authlib_jar)),
        session(this->core ? std::optional<core::HttpTransport>(this->core->transport())
                           : std::nullopt) {}
  AppState(const AppState&) = delete;
  AppState& operator=(const AppState&) = delete;

  std::shared_ptr<core::CoreState> core;
  std::filesystem::path launcher_log_dir;
  std::filesystem::path authlib_jar;

  // The one game log of the run, shared with the game's watcher and pumps.
  std::shared_ptr<core::LockedGameLog> game_log = std::make_shared<core::LockedGameLog>();

  // Who is signed in; its generation retires the token keepers of earlier sessions.
  core::SessionCell session;
  // One sign-in or restore at a time; the credential writes of session changes one at a time.
  core::AsyncMutex sign_in_mutex;
  core::AsyncMutex credentials_mutex;

  std::mutex active_sync_mutex;
  std::optional<ActiveSync> active_sync;
  std::atomic<std::uint64_t> next_sync_id{0};

  // Awaited, not blocked on: a launch holds it until the game has started.
  core::AsyncMutex running_game_mutex;
  std::optional<RunningGame> running_game;

  // The player's head drawn last, for player_face; kept for the whole run.
  core::FaceCache face_cache;
  // The most memory a game may be given on this computer (none: unknown); tests fix their own.
  std::function<std::optional<std::uint32_t>()> machine_memory_mb =
      core::CoreState::max_game_memory_mb;

  // The game servers' name lookups, on threads apart from the runtime's blocking pool.
  core::status::LookupPool server_lookups;
  // Self-update: one at a time, and no game start while one runs. Set and cleared under
  // running_game_mutex together with the running-game check.
  std::atomic<bool> update_in_progress{false};
  UpdateHooks update_hooks;
};

}  // namespace tessaron::app
