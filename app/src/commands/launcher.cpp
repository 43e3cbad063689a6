// Commands of the launcher itself: its brand, its general settings, the game-console switch
// and opening links in the desktop's browser.
#include <algorithm>

#include "command_helpers.hpp"
#include "commands/commands.hpp"
#include "setup.hpp"
#include "tessaron/core/base/ascii.hpp"
#include "tessaron/core/base/log.hpp"
#include "tessaron/core/base/version.hpp"

namespace tessaron::app {

namespace {
constexpr std::string_view kCommandsTarget = "tessaron_lib::commands";
}  // namespace

namespace commands {

using shell::Json;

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

boost::asio::awaitable<void> open_external(Call call) {
  auto url = read(call, "url", args::string);
  if (!url) co_return;
  if (auto failed = open_external_link(*url)) {
    call.request.responder.reject(*failed);
    co_return;
  }
  call.request.responder.resolve(nullptr);
}

}  // namespace commands

std::optional<std::string> open_external_link(std::string_view url) {
  // Only ASCII letters lower-case to the letters of "http" and "https", so lower-casing the
  // ASCII letters decides the scheme test exactly as full Unicode lower-casing would.
  const std::string lower = core::ascii_lower(url);
  if (!lower.starts_with("http://") && !lower.starts_with("https://")) {
    return "only http and https links can be opened";
  }
  if (auto error = open_in_shell(ShellLink{std::string(url)})) {
    core::log::error(kCommandsTarget,
                     "open external link: " + core::core_error_from_io(error).text());
    return "Не удалось открыть ссылку в браузере";
  }
  return std::nullopt;
}

}  // namespace tessaron::app
