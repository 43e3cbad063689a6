// Commands on the files of builds and of the store: repair_build (the full check of one build
// and the discard of what no longer matches), collect_garbage (the store's clean-up) and
// set_install_dir. The first two hold the active-sync slot for their whole run, so that a sync
// cannot start beside them and lose objects or partial files they are removing.
#include <functional>

#include "command_helpers.hpp"
#include "commands/commands.hpp"
#include "tessaron/core/base/blocking_job.hpp"
#include "tessaron/core/base/log.hpp"
#include "tessaron/core/repair/garbage.hpp"
#include "tessaron/core/repair/verify.hpp"
#include "tessaron/core/state/build_paths.hpp"

namespace tessaron::app::commands {
namespace {

namespace fs = std::filesystem;
constexpr std::string_view kCommandsTarget = "tessaron_lib::commands";

// Whether the launch has a game running; waits for a launch in progress to settle.
boost::asio::awaitable<bool> game_running(AppState& state) {
  auto guard = co_await state.running_game_mutex.lock();
  co_return state.running_game.has_value();
}

// The full check of the build's files and the discard of what it found, in one blocking job.
boost::asio::awaitable<core::Result<std::uint64_t>> check_and_discard(Call& call,
                                                                      const std::string& profile) {
  // One snapshot for every folder: the store's place follows the install folder.
  const core::CoreState& core = *call.state->core;
  const auto config = core.config().config_snapshot();
  auto build = core::profile_dir(*config, profile);
  if (!build) co_return core::fail(std::move(build.error()));
  auto state = core::profile_state_dir(*config, profile);
  if (!state) co_return core::fail(std::move(state.error()));
  fs::path store = core::object_store_dir(config->install_dir, core.data_dir());
  co_return co_await core::verify_and_discard_job(call.app->runtime().blocking_executor(),
                                                  std::move(*build), std::move(*state),
                                                  std::move(store), core::VerifyMode::Full);
}

// Creates the folder when missing; the error when that fails or something else is there.
std::error_code make_folder(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return ec;
  if (!fs::is_directory(dir, ec)) return ec ? ec : std::make_error_code(std::errc::not_a_directory);
  return {};
}

}  // namespace

boost::asio::awaitable<void> repair_build(Call call) {
  auto profile = read(call, "profile", args::string);
  if (!profile) co_return;
  const std::string context = "checking files of " + *profile;
  if (auto plain = core::check_build_id(*profile); !plain) {
    call.request.responder.reject(core::report_command_error(context, std::move(plain.error())));
    co_return;
  }
  auto claimed = claim_slot_for(call.state, *profile, SlotUse::Repair);
  if (auto* refused = std::get_if<std::string>(&claimed)) {
    call.request.responder.reject(std::move(*refused));
    co_return;
  }
  std::optional<std::uint64_t> discarded;
  std::optional<std::string> refusal;
  {
    const SyncGuard guard = std::move(std::get<SyncGuard>(claimed));
    if (co_await game_running(*call.state)) {
      refusal = "Сначала закройте игру";
    } else {
      core::log::info(kCommandsTarget, "checking every file of " + *profile);
      auto result = co_await check_and_discard(call, *profile);
      if (result) {
        discarded = *result;
      } else {
        refusal = core::report_command_error(context, std::move(result.error()));
      }
    }
  }  // the slot is free before the page hears the end
  if (refusal) {
    call.request.responder.reject(std::move(*refusal));
    co_return;
  }
  core::log::info(kCommandsTarget, *profile + ": discarded " + std::to_string(*discarded) +
                                       " file(s) that no longer match the manifest");
  call.request.responder.resolve(*discarded);
}

boost::asio::awaitable<void> collect_garbage(Call call) {
  auto claimed = claim_slot_for(call.state, std::string(), SlotUse::Cleanup);
  if (auto* refused = std::get_if<std::string>(&claimed)) {
    call.request.responder.reject(std::move(*refused));
    co_return;
  }
  std::optional<core::GarbageOutcome> outcome;
  fs::path install;
  {
    const SyncGuard guard = std::move(std::get<SyncGuard>(claimed));
    install = call.state->core->config().config_snapshot()->install_dir;
    const fs::path store = core::object_store_dir(install, call.state->core->data_dir());
    std::function<core::GarbageOutcome()> job =
        std::bind(core::collect_store_garbage, store, install);
    outcome = co_await core::run_blocking<core::GarbageOutcome>(
        call.app->runtime().blocking_executor(), std::move(job));
  }
  if (!outcome) {
    call.request.responder.reject(core::report_command_error(
        "collect garbage", core::CoreError::io("the store clean-up did not complete")));
    co_return;
  }
  if (outcome->held) {
    core::log::warn(kCommandsTarget,
                    "cas gc skipped: " + core::garbage_hold_text(*outcome->held, install));
    call.request.responder.reject(core::garbage_hold_user_text(*outcome->held, install));
    co_return;
  }
  core::log::info(kCommandsTarget,
                  "cas gc removed " + std::to_string(outcome->removed) + " object(s)");
  call.request.responder.resolve(outcome->removed);
}

boost::asio::awaitable<void> set_install_dir(Call call) {
  auto path = read(call, "path", args::string);
  if (!path) co_return;
  const fs::path dir(*path);
  // An empty or relative folder would put every build and the store under whatever folder
  // the launcher happens to run in.
  if (dir.empty() || !dir.is_absolute()) {
    call.request.responder.reject("Укажите полный путь к папке для сборок");
    co_return;
  }
  std::function<std::error_code()> job = std::bind(make_folder, dir);
  const auto made =
      co_await core::run_blocking<std::error_code>(call.app->runtime().blocking_executor(), job);
  if (!made || *made) {
    const std::error_code ec = made ? *made : std::make_error_code(std::errc::io_error);
    // Logged with the system's reason; the player is told which folder could not be made.
    (void)core::report_command_error(
        "set install dir", core::CoreError::io("create " + dir.string() + ": " + ec.message()));
    call.request.responder.reject("Не удалось создать папку «" + dir.string() + "»");
    co_return;
  }
  auto saved = call.state->core->config().save_install_dir(dir);
  if (!saved) {
    call.request.responder.reject(
        core::report_command_error("set install dir", std::move(saved.error())));
    co_return;
  }
  call.request.responder.resolve(nullptr);
}

}  // namespace tessaron::app::commands
