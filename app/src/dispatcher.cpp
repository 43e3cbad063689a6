// The command table and how a matched request runs.
#include "dispatcher.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <functional>
#include <span>

#include "command_guard.hpp"
#include "commands/commands.hpp"

namespace tessaron::app {
namespace {

using shell::CommandRequest;
namespace asio = boost::asio;
using namespace commands;

// An Inline row runs inside run_guarded before dispatch_command returns; a Task row is spawned as
// a coroutine on the runtime's executor and detached.
enum class Run : std::uint8_t { Inline, Task };

// In every row of the table exactly one of inline_body and task_body is filled, as `run` chooses;
// the other is an empty std::function.
struct Row {
  std::string_view name;
  Run run;
  bool needs_state;
  std::function<void(Call&)> inline_body;
  std::function<asio::awaitable<void>(Call)> task_body;
};

const std::vector<Row>& table() {
  // Built once, on the first call; match returns the first row with a given name, so a second row
  // under the same name would never be reached.
  static const std::vector<Row> rows = {
      {"set_game_console", Run::Inline, true, set_game_console, {}},
      {"branding", Run::Inline, false, branding, {}},
      {"general_settings", Run::Inline, true, general_settings, {}},
      {"endpoints_set", Run::Task, true, {}, endpoints_set},
      {"probe_endpoints", Run::Task, true, {}, probe_endpoints},
      {"open_external", Run::Task, false, {}, open_external},
      {"auth_status", Run::Inline, true, auth_status, {}},
      {"login", Run::Task, true, {}, login},
      {"restore_session", Run::Task, true, {}, restore_session},
      {"logout", Run::Task, true, {}, logout},
      {"list_builds", Run::Task, true, {}, list_builds},
      {"build_features", Run::Task, true, {}, build_features},
      {"set_build_features", Run::Task, true, {}, set_build_features},
      {"set_build_memory", Run::Task, true, {}, set_build_memory},
      {"build_settings", Run::Inline, true, build_settings, {}},
      {"player_face", Run::Task, true, {}, player_face},
      {"sync_profile", Run::Task, true, {}, sync_profile},
      {"cancel_sync", Run::Inline, true, cancel_sync, {}},
      {"launch", Run::Task, true, {}, launch},
      {"repair_build", Run::Task, true, {}, repair_build},
      {"collect_garbage", Run::Task, true, {}, collect_garbage},
      {"set_install_dir", Run::Task, true, {}, set_install_dir},
      {"player_counts", Run::Task, true, {}, player_counts},
      {"stop", Run::Task, true, {}, stop},
      {"game_console_snapshot", Run::Task, true, {}, game_console_snapshot},
      {"game_log_tail", Run::Inline, true, game_log_tail, {}},
      {"open_game_console", Run::Task, false, {}, open_game_console},
      {"open_game_logs", Run::Task, true, {}, open_game_logs},
      {"report_crash", Run::Task, true, {}, report_crash},
      {"send_launcher_log", Run::Task, true, {}, send_launcher_log},
      {"news", Run::Task, true, {}, news},
      {"discord_invite", Run::Task, false, {}, discord_invite},
      {"open_launcher_logs", Run::Task, true, {}, open_launcher_logs},
  };
  return rows;
}

const Row* match(std::string_view name) {
  // A linear, case-sensitive scan that gives nullptr when no row carries the name.
  for (const Row& row : table()) {
    if (row.name.size() == name.size() && row.name == name) return &row;
  }
  return nullptr;
}

// Looks the state up for a row that needs it; rejects when it is not registered yet.
bool take_state(Call& call, const Row& row) {
  // A row that does not need the state runs with call.state left null, even before the state is
  // registered.
  if (!row.needs_state) return true;
  // The state is looked up anew for each call, not cached in the row.
  call.state = call.app->state();
  if (call.state) return true;
  call.request.responder.reject("command " + std::string(row.name) +
                                ": the launcher state is not available yet");
  return false;
}

}  // namespace

// The request is moved into the Call, and for a task the Call is then moved into the coroutine
// frame.
bool dispatch_command(const std::shared_ptr<App>& app, CommandRequest request) {
  const Row* row = match(request.command);
  if (row == nullptr) return false;
  Call call{app, std::move(request), nullptr};
  // Copied out before `call` is moved into the task, so run_guarded holds a responder of its own.
  const shell::Responder responder = call.request.responder;
  if (row->run == Run::Inline) {
    // Captures by reference, which holds because the inline body runs before this function
    // returns.
    run_guarded(row->name, responder, [&] {
      if (take_state(call, *row)) row->inline_body(call);
    });
    return true;
  }
  // The task reads its state and arguments when it first runs, by the same rules.
  auto task = [](const Row* row, Call call) -> asio::awaitable<void> {
    // Checked when the task first runs, so a state registered after dispatch but before that
    // moment still counts.
    if (!take_state(call, *row)) co_return;
    co_await row->task_body(std::move(call));
  };
  // Detached: nothing waits for the task, and dispatch_command returns true before the task has
  // run.
  asio::co_spawn(app->runtime().executor(),
                 run_guarded(std::string(row->name), responder, task(row, std::move(call))),
                 asio::detached);
  return true;
}

shell::CommandHandler command_handler(std::shared_ptr<App> app) {
  return [app = std::move(app)](CommandRequest request) {
    const shell::Responder responder = request.responder;
    // Copied before the request is moved away, because the "not found" text still needs the name.
    const std::string name = request.command;
    if (!dispatch_command(app, std::move(request))) {
      responder.reject("Command " + name + " not found");
    }
  };
}

}  // namespace tessaron::app
