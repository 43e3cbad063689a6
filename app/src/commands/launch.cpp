// The launch command: from the page's Play to a running, watched game. It holds the running-game
// slot for the whole attempt, so a second launch, stop and repair wait for it.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "commands/commands.hpp"
#include "game_console.hpp"
#include "tessaron/core/base/file_io.hpp"
#include "tessaron/core/base/log.hpp"
#include "tessaron/core/gamelog/game_watch.hpp"
#include "tessaron/core/launch/launch_helper.hpp"
#include "tessaron/core/launch/launch_sequence.hpp"
#include "tessaron/core/repair/verify.hpp"
#include "tessaron/core/state/build_paths.hpp"
#include "tessaron/core/sync/progress.hpp"
#include "tessaron/platform/child_process.hpp"

// g++ 12 inlines Asio's frame allocator into these coroutines and then takes the frame's own
// operator delete for a mismatch (a known false positive of -Wmismatched-new-delete).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace tessaron::app::commands {
namespace {

namespace fs = std::filesystem;
constexpr std::string_view kCommandsTarget = "tessaron_lib::commands";

// Writes the helper's input into the pipe and closes it. A game that ended before reading it
// must not end the launcher with SIGPIPE, so the signal is held back on this thread.
void write_helper_input(platform::UniqueFd pipe, std::string input) {
  sigset_t pipe_signal;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  sigset_t before;
  pthread_sigmask(SIG_BLOCK, &pipe_signal, &before);
  const int error = core::detail::write_all(pipe.get(), input);
  core::wipe(input);
  pipe.reset();
  if (error == EPIPE) {
    const timespec none{0, 0};
    while (sigtimedwait(&pipe_signal, nullptr, &none) == SIGPIPE) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

// "Some(\"<path>\")" for the first broken path, "None" when there is none.
std::string first_debug(const core::BrokenList& broken) {
  return broken.empty() ? "None" : "Some(" + core::debug_quote(broken.front()) + ")";
}

using Outcome = std::expected<std::uint64_t, core::Failure>;

core::Failure reported(std::string_view context, core::CoreError error) {
  return {core::report_command_error(context, std::move(error)), false};
}

// Everything from the slot's lock to the stored game; the lock is released on every return.
boost::asio::awaitable<Outcome> run_launch(std::shared_ptr<App> app,
                                           std::shared_ptr<AppState> state, std::string b) {
  auto slot = co_await state->running_game_mutex.lock();
  if (state->running_game) co_return std::unexpected(core::Failure{"Игра уже запущена", false});
  if (state->update_in_progress.load()) {
    co_return std::unexpected(
        core::Failure{"Идёт обновление лаунчера, дождитесь его конца", false});
  }
  std::optional<core::Account> account = state->session.current_account();
  if (!account) {
    co_return std::unexpected(core::Failure{"Сессия истекла — войдите заново", false});
  }
  const fs::path authlib_jar = state->authlib_jar;
  core::CoreState& core = *state->core;

  if (auto checked = co_await core.check_machine(); !checked) {
    co_return std::unexpected(reported("report machine", std::move(checked.error())));
  }

  const auto config = core.config().config_snapshot();
  auto build_dir = core::profile_dir(*config, b);
  auto state_dir = core::profile_state_dir(*config, b);
  if (!build_dir || !state_dir) {
    co_return std::unexpected(
        reported("launch failed for " + b, build_dir ? state_dir.error() : build_dir.error()));
  }
  auto blocking = app->runtime().blocking_executor();
  auto broken = co_await core::verify_quick_job(blocking, *build_dir, *state_dir);
  if (!broken) {
    co_return std::unexpected(reported("integrity check failed for " + b, broken.error()));
  }
  if (broken->empty()) {
    core::log::info(kCommandsTarget, "launching " + b);
  } else {
    const std::size_t n = broken->size();
    core::log::error(kCommandsTarget, "integrity check failed for " + b + ": " + std::to_string(n) +
                                          " file(s), first: " + first_debug(*broken));
    auto discarded = co_await core::verify_and_discard_job(
        blocking, *build_dir, *state_dir,
        core::object_store_dir(config->install_dir, core.data_dir()), core::VerifyMode::Quick);
    if (!discarded) {
      co_return std::unexpected(reported("discarding broken files of " + b, discarded.error()));
    }
    core::log::info(kCommandsTarget,
                    "discarded " + std::to_string(*discarded) + " broken file(s) of " + b);
    co_return std::unexpected(
        core::Failure{"Файлы сборки повреждены (" + std::to_string(n) +
                          ") и удалены. Нажмите «Повторить», чтобы скачать их заново",
                      true});
  }

  const std::string context = "launch failed for " + b;
  auto helper = core::ensure_launch_helper(core.config_dir());
  if (!helper) co_return std::unexpected(reported(context, std::move(helper.error())));
  const std::string secret = account->access_token;
  // Named, not a temporary of the co_await expression: g++ 12 may destroy those twice.
  core::LaunchRequest request{b, std::move(*account), authlib_jar, std::move(*helper)};
  auto command = co_await core::prepare_game_command(core, std::move(request), blocking);
  if (!command) co_return std::unexpected(reported(context, std::move(command.error())));

  platform::ChildSpec spec;
  spec.program = command->program;
  spec.argv.push_back(command->program.string());
  spec.argv.insert(spec.argv.end(), command->arguments.begin(), command->arguments.end());
  spec.cwd = command->working_dir;
  spec.stdin_mode = platform::ChildInput::Pipe;
  auto child = platform::ChildProcess::start(spec);
  if (!child) {
    core::wipe(command->helper_input);
    co_return std::unexpected(reported(
        context,
        core::CoreError::launch("spawn java: " + core::core_error_from_io(child.error()).text())));
  }
  // The helper's input may not fit the pipe; the game reads it as it starts, so it is written
  // beside the launch, on the blocking pool, and the pipe closed after it.
  boost::asio::post(
      blocking, [pipe = child->take_stdin(), input = std::move(command->helper_input)]() mutable {
        write_helper_input(std::move(pipe), std::move(input));
      });

  const core::GameWatchStart watch = watch_game(app, state, b, std::move(*child), secret);
  state->running_game = RunningGame{watch.token, watch.session};
  slot.release();  // released before the console window opens: the game belongs to its watcher now

  if (core.config().game_console_enabled()) {
    if (auto opened = open_console_window(app->shell()); !opened) {
      core::log::warn(kCommandsTarget, "консоль игры не открылась при запуске",
                      core::log::display("error", opened.error().text()));
    }
  }
  co_return watch.session;
}

}  // namespace

boost::asio::awaitable<void> launch(Call call) {
  auto profile = read(call, "profile", args::string);
  if (!profile) co_return;
  // A build id names one folder under the install folder, nothing else; refused before any
  // file is touched.
  if (auto plain = core::check_build_id(*profile); !plain) {
    call.request.responder.reject(shell::Json::parse(core::serialize_failure(
        {core::report_command_error("launch failed for " + *profile, std::move(plain.error())),
         false})));
    co_return;
  }
  auto outcome = co_await run_launch(call.app, call.state, *profile);
  if (!outcome) {
    call.request.responder.reject(shell::Json::parse(core::serialize_failure(outcome.error())));
    co_return;
  }
  call.request.responder.resolve(*outcome);
}

}  // namespace tessaron::app::commands
