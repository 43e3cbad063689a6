// Commands of reports, news and links: the crash report and the launcher-log report, the news
// list, the community's invite link, and the folder of the launcher's own log.
#include "tessaron/core/reports/reports.hpp"

#include <variant>

#include "command_helpers.hpp"
#include "commands/commands.hpp"
#include "tessaron/core/base/log.hpp"
#include "tessaron/core/reports/community.hpp"
#include "tessaron/core/reports/news.hpp"

#ifndef TESSARON_COMMUNITY_HOST
#error "TESSARON_COMMUNITY_HOST names the community's web host (a CMake cache value)"
#endif

namespace tessaron::app {

namespace {
constexpr std::string_view kCommandsTarget = "tessaron_lib::commands";
}  // namespace

namespace commands {

namespace {

// Answers the page with the reply text, the refusal's text, or the player's sentence for the
// error (logged at ERROR with `context`).
void answer_report(Call& call, core::ReportOutcome outcome, std::string_view context) {
  if (outcome) return call.request.responder.resolve(std::move(*outcome));
  if (auto* refusal = std::get_if<core::ReportRefusal>(&outcome.error())) {
    return call.request.responder.reject(std::move(refusal->text));
  }
  call.request.responder.reject(
      core::report_command_error(context, std::move(std::get<core::CoreError>(outcome.error()))));
}

}  // namespace

boost::asio::awaitable<void> report_crash(Call call) {
  auto build = read(call, "build", args::string);
  if (!build) co_return;
  auto build_version = read(call, "buildVersion", args::string);
  if (!build_version) co_return;
  auto loader = read(call, "loader", args::string);
  if (!loader) co_return;
  auto exit_code = read(call, "exitCode", args::i32);
  if (!exit_code) co_return;
  auto session = read(call, "session", args::u64);
  if (!session) co_return;
  core::CrashReportArgs report{std::move(*build), std::move(*build_version), std::move(*loader),
                               *exit_code, *session};
  auto reporting = core::report_crash(*call.state->core, *call.state->game_log, std::move(report));
  auto outcome = co_await std::move(reporting);
  answer_report(call, std::move(outcome), "crash report");
}

boost::asio::awaitable<void> send_launcher_log(Call call) {
  // Named before the co_await: g++ 12 destroys temporaries inside it twice.
  auto sending = core::send_launcher_log(*call.state->core, call.state->launcher_log_dir);
  auto outcome = co_await std::move(sending);
  answer_report(call, std::move(outcome), "launcher log report");
}

boost::asio::awaitable<void> news(Call call) {
  auto fetching = core::news_list(*call.state->core);
  auto entries = co_await std::move(fetching);
  call.request.responder.resolve(std::move(entries));
}

boost::asio::awaitable<void> discord_invite(Call call) {
  auto fetching =
      core::fetch_discord_invite(call.app->runtime().executor(), community_config_url());
  auto link = co_await std::move(fetching);
  if (!link) co_return call.request.responder.reject(std::move(link.error()));
  call.request.responder.resolve(std::move(*link));
}

boost::asio::awaitable<void> open_launcher_logs(Call call) {
  if (auto error = open_in_shell(ShellFolder{call.state->launcher_log_dir})) {
    core::log::error(kCommandsTarget, "папка журнала лаунчера не открылась",
                     core::log::display("error", core::core_error_from_io(error).text()));
    call.request.responder.reject("Не удалось открыть папку с журналом");
    co_return;
  }
  call.request.responder.resolve(nullptr);
}

}  // namespace commands

std::string community_config_url() {
  return "https://" TESSARON_COMMUNITY_HOST "/config/public";
}

}  // namespace tessaron::app
