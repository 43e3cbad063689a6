// What the launcher reports to the service: a crash report about one game session and the
// newest part of the launcher's own log. Both carry the report context (version, platform,
// operating system, the time of the report) and go out through the endpoint fail-over, with
// the bearer token when one is held and without it otherwise; nothing is retried.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <variant>

#include "tessaron/core/base/error.hpp"
#include "tessaron/core/gamelog/game_log.hpp"
#include "tessaron/core/state/core_state.hpp"

namespace tessaron::core {

// How much of the game log or of launcher.log a report carries, in bytes.
inline constexpr std::uint64_t kReportTailBytes = 262'144;

// A report declined before anything was sent: the player's sentence, with no ERROR line.
struct ReportRefusal {
  std::string text;
  friend bool operator==(const ReportRefusal&, const ReportRefusal&) = default;
};

// The reply text of an accepted report (possibly empty), or why there is none: a refusal, or
// the error that the command hands to report_command_error.
using ReportOutcome = std::expected<std::string, std::variant<ReportRefusal, CoreError>>;

// What the page says about the game it reports; the texts and the exit code go out unchanged.
struct CrashReportArgs {
  std::string build;
  std::string build_version;
  std::string loader;
  std::int32_t exit_code = 0;
  std::uint64_t session = 0;  // the game session whose log is to be sent
};

// The refusals of report_crash: no game has run in this launcher run yet; a newer game has
// replaced the reported one's log.
inline constexpr std::string_view kNoGameYet = "Игра ещё не запускалась";
inline constexpr std::string_view kGameLogReplaced = "Журнал этой игры уже сменился новым запуском";

// The crash report of the page's game: under the game log's mutex the status and the session
// are checked and the newest kReportTailBytes of the log are copied (the only work done under
// it), then send_crash_report. Nothing is sent and nothing logged for a refusal.
[[nodiscard]] boost::asio::awaitable<ReportOutcome> report_crash(CoreState& core,
                                                                 LockedGameLog& game_log,
                                                                 CrashReportArgs args);

// Sends one crash report carrying `log` (the game-log tail of the reported session). The
// context is made here, so its time is the time of the report. A refusal by the service is
// App with the code "crash" and its message.
[[nodiscard]] boost::asio::awaitable<Result<std::string>> send_crash_report(CoreState& core,
                                                                            CrashReportArgs args,
                                                                            std::string log);

// Sends the last kReportTailBytes of `log_dir`/launcher.log (cut to whole lines). A file that
// cannot be read is a refusal "Журнал лаунчера не прочитался" after a WARN naming the path
// and the error; a refusal by the service is App with the code "launcher-log".
[[nodiscard]] boost::asio::awaitable<ReportOutcome> send_launcher_log(
    CoreState& core, std::filesystem::path log_dir);

}  // namespace tessaron::core
