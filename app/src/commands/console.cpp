// The game console's commands: open_game_console, game_console_snapshot, game_log_tail,
// open_game_logs and stop. They read the one game log and the running-game slot; none holds
// both locks together.
#include <filesystem>

#include "command_helpers.hpp"
#include "commands/commands.hpp"
#include "game_console.hpp"
#include "tessaron/core/base/log.hpp"

namespace tessaron::app::commands {
namespace {

namespace fs = std::filesystem;
constexpr std::string_view kCommandsTarget = "tessaron_lib::commands";

}  // namespace

fs::path game_logs_folder(const fs::path& game_folder) {
  std::error_code ec;
  const fs::path logs = game_folder / "logs";
  return fs::is_directory(logs, ec) ? logs : game_folder;
}

boost::asio::awaitable<void> open_game_console(Call call) {
  if (auto opened = open_console_window(call.app->shell()); !opened) {
    core::log::error(kCommandsTarget, "окно консоли не открылось",
                     core::log::display("error", opened.error().text()));
    call.request.responder.reject("Не удалось открыть консоль игры");
    co_return;
  }
  call.request.responder.resolve(nullptr);
}

boost::asio::awaitable<void> game_console_snapshot(Call call) {
  core::GameLogSnapshot snapshot;
  {
    // The lines are shared, not copied; their JSON is written after the lock is released.
    std::lock_guard lock(call.state->game_log->mutex);
    snapshot = call.state->game_log->log.game_log_snapshot();
  }
  call.request.responder.resolve_json(core::game_log_snapshot_json(snapshot));
  co_return;
}

void game_log_tail(Call& call) {
  const auto lines = read(call, "lines", args::u64);
  if (!lines) return;
  std::vector<core::LogLine> tail;
  {
    std::lock_guard lock(call.state->game_log->mutex);
    tail = call.state->game_log->log.tail_lines(*lines);
  }
  call.request.responder.resolve(core::serialize_log_lines(tail));
}

boost::asio::awaitable<void> open_game_logs(Call call) {
  std::string build;
  {
    std::lock_guard lock(call.state->game_log->mutex);
    build = call.state->game_log->log.build();
  }
  if (build.empty()) {
    call.request.responder.reject("Игра ещё не запускалась");
    co_return;
  }
  const auto failed = [&](std::string_view error, const fs::path& folder) {
    core::log::error(kCommandsTarget, "папка журналов не открылась",
                     core::log::display("error", error), core::log::path("folder", folder));
    call.request.responder.reject("Не удалось открыть папку с журналами");
  };
  auto game_folder = call.state->core->game_dir(build);
  if (!game_folder) {
    failed(game_folder.error().text(), {});
    co_return;
  }
  const fs::path target = game_logs_folder(*game_folder);
  if (const std::error_code opened = open_in_shell(ShellFolder{target}); opened) {
    failed(opened.message(), target);
    co_return;
  }
  call.request.responder.resolve(nullptr);
}

boost::asio::awaitable<void> stop(Call call) {
  {
    // A launch in progress holds the slot until its game has started or the launch failed.
    auto guard = co_await call.state->running_game_mutex.lock();
    if (call.state->running_game) call.state->running_game->token.cancel();
  }
  call.request.responder.resolve(nullptr);
}

}  // namespace tessaron::app::commands
