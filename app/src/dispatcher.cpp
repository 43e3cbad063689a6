// The command table and how a matched request runs.
#include "dispatcher.hpp"

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <functional>
#include <span>

#include "command_args.hpp"
#include "command_helpers.hpp"
#include "setup.hpp"
#include "tessaron/core/endpoint_commands.hpp"
#include "tessaron/core/log.hpp"
#include "tessaron/core/version.hpp"

namespace tessaron::app {
namespace {

using shell::CommandRequest;
using shell::Json;
namespace asio = boost::asio;

constexpr std::string_view kCommandsTarget = "tessaron_lib::commands";

// What a command body works with: the request (arguments, responder), the app, and the state
// when its row asks for it.
struct Call {
  std::shared_ptr<App> app;
  CommandRequest request;
  std::shared_ptr<AppState> state;
};

enum class Run : std::uint8_t { Inline, Task };

struct Row {
  std::string_view name;
  Run run;
  bool needs_state;
  std::function<void(Call&)> inline_body;
  std::function<asio::awaitable<void>(Call)> task_body;
};

// Reads a required argument, or rejects the request and answers none.
template <class F>
auto read(Call& call, std::string_view key, F&& reader)
    -> std::optional<typename decltype(args::required(call.request, key, reader))::value_type> {
  auto value = args::required(call.request, key, std::forward<F>(reader));
  if (!value) {
    call.request.responder.reject(value.error());
    return std::nullopt;
  }
  return std::move(*value);
}

void set_game_console(Call& call) {
  auto enabled = read(call, "enabled", args::boolean);
  if (!enabled) return;
  if (auto saved = call.state->core->config().save_game_console(*enabled); !saved) {
    return call.request.responder.reject(
        core::report_command_error("set game console", std::move(saved.error())));
  }
  call.request.responder.resolve(nullptr);
}

void branding(Call& call) {
  call.request.responder.resolve(embedded_branding());
}

void general_settings(Call& call) {
  const core::SettingsSnapshot& settings = call.state->core->config();
  Json endpoints = Json::array();
  for (const auto& endpoint : call.state->core->configured_endpoints()) {
    endpoints.push_back(Json{{"id", endpoint.id}, {"baseUrl", endpoint.base_url}});
  }
  Json answer = Json::object();
  answer["installDir"] = settings.install_dir().string();
  answer["defaultMemoryMb"] = settings.default_memory_mb();
  answer["endpoints"] = std::move(endpoints);
  answer["version"] = std::string(core::kLauncherVersion);
  answer["gameConsole"] = settings.game_console_enabled();
  // A path that is not UTF-8 reaches the page with its bad bytes replaced.
  call.request.responder.resolve(
      Json::parse(answer.dump(-1, ' ', false, Json::error_handler_t::replace)));
}

asio::awaitable<void> probe_endpoints(Call call) {
  auto results = co_await core::probe_endpoints(*call.state->core);
  call.request.responder.resolve(core::endpoint_health_json(results));
}

asio::awaitable<void> endpoints_set(Call call) {
  auto endpoints = read(call, "endpoints", args::endpoint_inputs);
  if (!endpoints) co_return;
  if (auto failed = core::endpoints_set(*call.state->core, std::move(*endpoints))) {
    call.request.responder.reject(*failed);
    co_return;
  }
  call.request.responder.resolve(nullptr);
}

asio::awaitable<void> open_external(Call call) {
  auto url = read(call, "url", args::string);
  if (!url) co_return;
  if (auto failed = open_external_link(*url)) {
    call.request.responder.reject(*failed);
    co_return;
  }
  call.request.responder.resolve(nullptr);
}

const std::vector<Row>& table() {
  static const std::vector<Row> rows = {
      {"set_game_console", Run::Inline, true, set_game_console, {}},
      {"branding", Run::Inline, false, branding, {}},
      {"general_settings", Run::Inline, true, general_settings, {}},
      {"endpoints_set", Run::Task, true, {}, endpoints_set},
      {"probe_endpoints", Run::Task, true, {}, probe_endpoints},
      {"open_external", Run::Task, false, {}, open_external},
  };
  return rows;
}

const Row* match(std::string_view name) {
  for (const Row& row : table()) {
    if (row.name.size() == name.size() && row.name == name) return &row;
  }
  return nullptr;
}

// Looks the state up for a row that needs it; rejects when it is not registered yet.
bool take_state(Call& call, const Row& row) {
  if (!row.needs_state) return true;
  call.state = call.app->state();
  if (call.state) return true;
  call.request.responder.reject("command " + std::string(row.name) +
                                ": the launcher state is not available yet");
  return false;
}

}  // namespace

std::optional<std::string> open_external_link(std::string_view url) {
  std::string lower(url);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (!lower.starts_with("http://") && !lower.starts_with("https://")) {
    return "only http and https links can be opened";
  }
  if (auto error = open_in_shell(ShellLink{std::string(url)})) {
    core::log::error(kCommandsTarget, "open external link: " + error.message());
    return "Не удалось открыть ссылку в браузере";
  }
  return std::nullopt;
}

bool dispatch_command(const std::shared_ptr<App>& app, CommandRequest request) {
  const Row* row = match(request.command);
  if (row == nullptr) return false;
  Call call{app, std::move(request), nullptr};
  if (row->run == Run::Inline) {
    if (take_state(call, *row)) row->inline_body(call);
    return true;
  }
  // The task reads its state and arguments when it first runs, by the same rules.
  auto task = [](const Row* row, Call call) -> asio::awaitable<void> {
    if (!take_state(call, *row)) co_return;
    co_await row->task_body(std::move(call));
  };
  asio::co_spawn(app->runtime().executor(), task(row, std::move(call)), asio::detached);
  return true;
}

shell::CommandHandler command_handler(std::shared_ptr<App> app) {
  return [app = std::move(app)](CommandRequest request) {
    const shell::Responder responder = request.responder;
    const std::string name = request.command;
    if (!dispatch_command(app, std::move(request))) {
      responder.reject("Command " + name + " not found");
    }
  };
}

}  // namespace tessaron::app
