// Crash and launcher-log reports against the test service over loopback: what arrives on the
// wire, the service's refusals, the fail-over and the tail of launcher.log.
#include "tessaron/core/reports/reports.hpp"

#include "reports/integration/reports_fixture.hpp"
#include "tessaron/core/base/version.hpp"

namespace tessaron::core {
namespace {

using ::testing::ElementsAre;
using ::testing::Field;
using ::testing::IsEmpty;

// The attributes every report is expected to carry. "platform" and "os" fix these tests to a Linux
// host.
const ts::ReportAttributes kLinuxAttributes = {
    {"launcher", std::string(kLauncherVersion)}, {"platform", "PLATFORM_LINUX"}, {"os", "linux"}};

// Nanoseconds since the Unix epoch, the unit of created_at_unix_nanos, used to bracket when a
// report was stamped.
std::int64_t unix_nanos_now() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

using Reports = ReportsFixture;

// Two crash reports: one with every field set, and one with every field at its default, which
// carries a token.
TEST_F(Reports, CrashReportCarriesTheGameAndTheContextAndLeavesDefaultsOut) {
  auto state = state_on_service();
  reports_->answer_crash_reports(true, "Спасибо, отчёт №7 получен");
  // before and after enclose the send, so the report's created_at must fall between them.
  const std::int64_t before = unix_nanos_now();
  // Build, version, loader, exit code and session. The negative exit code checks that the signed
  // value arrives unchanged.
  const CrashReportArgs crashed{"Dusk RPG", "1.4.2", "fabric 0.15", -1073741819, 3};
  auto sent = run(send_crash_report(*state, crashed, "[main/INFO] start\n[main/ERROR] boom"));
  ASSERT_TRUE(sent) << sent.error().display();
  EXPECT_EQ(*sent, "Спасибо, отчёт №7 получен");
  const std::int64_t after = unix_nanos_now();

  // Exit code 0 and an empty log are left out of the bytes; nobody is signed in here.
  reports_->answer_crash_reports(true, "");
  // The token is stored only after the first send, so the first report has no Authorization header
  // and the second has "Bearer tok-1".
  state->transport().set_access_token("tok-1");
  auto quiet = run(send_crash_report(*state, {"", "", "", 0, 3}, ""));
  ASSERT_TRUE(quiet) << quiet.error().display();
  EXPECT_EQ(*quiet, "") << "an accepted report with no message answers the empty text";

  const auto received = reports_->crash_reports();
  ASSERT_EQ(received.size(), 2u);
  const ts::ReceivedCrashReport& first = received[0];
  EXPECT_EQ(first.build, "Dusk RPG");
  EXPECT_EQ(first.build_version, "1.4.2");
  EXPECT_EQ(first.loader, "fabric 0.15");
  EXPECT_EQ(first.exit_code, -1073741819);
  EXPECT_EQ(first.log, "[main/INFO] start\n[main/ERROR] boom");
  EXPECT_EQ(first.attributes, kLinuxAttributes);
  EXPECT_GE(first.created_at_unix_nanos, before);
  EXPECT_LE(first.created_at_unix_nanos, after);
  // The set holds the protobuf field numbers present on the wire. All seven are present when
  // nothing is at its default.
  EXPECT_EQ(first.fields, (std::set<std::uint32_t>{1, 2, 3, 4, 5, 6, 7}));
  EXPECT_EQ(first.authorization, std::nullopt);

  // Empty strings and exit code 0 are left out, so only the two fields that are not defaults
  // remain.
  EXPECT_EQ(received[1].fields, (std::set<std::uint32_t>{6, 7}));
  EXPECT_EQ(received[1].authorization, "Bearer tok-1");
}

// report_crash checks the named session against the game log before sending: no game yet, or a
// replaced session, is refused without a request. Otherwise it sends the newest whole lines that
// fit the tail budget.
TEST_F(Reports, CrashReportSendsTheReportedSessionsNewestWholeLinesOnly) {
  auto state = state_on_service();
  LockedGameLog game_log;
  const auto report = [&](std::uint64_t session) {
    return run(report_crash(*state, game_log, {"dusk", "1.0", "fabric", 1, session}));
  };
  const auto refusal = [](std::string_view text) {
    return ReportOutcome(std::unexpected(ReportRefusal{std::string(text)}));
  };
  // Capturing from "info" upward makes the final IsEmpty check cover informational records too.
  log::CaptureScope capture("info");

  // Before any game the empty log would match session 0.
  EXPECT_EQ(report(0), refusal(kNoGameYet));

  // 300 lines of 1,000 bytes: 261 of them with their line feeds fit 262,144 bytes.
  std::string expected;
  {
    // Holds the log's mutex while resetting and appending, the same mutex report_crash locks to
    // read the log.
    std::lock_guard lock(game_log.mutex);
    // The first reset starts session 1, the number the reports below name.
    ASSERT_EQ(game_log.log.reset_game_log("dusk"), 1u);
    for (int i = 0; i < 300; ++i) {
      // Four digits plus 996 'x' make 1,000 bytes, or 1,001 with the line feed. 261 × 1,001 =
      // 261,261 fits in 262,144, but 262 × 1,001 = 262,262 does not.
      std::string line = std::to_string(1000 + i) + std::string(996, 'x');
      if (i >= 300 - 261) expected += (expected.empty() ? "" : "\n") + line;
      game_log.log.append_game_line(OutputStream::Out, std::move(line));
    }
  }
  // Still running: the report goes out with the log as far as it goes.
  EXPECT_EQ(report(1), ReportOutcome(""));
  {
    std::lock_guard lock(game_log.mutex);
    // A second reset starts session 2, so a report naming session 1 is now refused.
    game_log.log.reset_game_log("dusk");
  }
  EXPECT_EQ(report(1), refusal(kGameLogReplaced));
  // The new session's log is empty: the report goes out without field 5.
  EXPECT_EQ(report(2), ReportOutcome(""));

  const auto received = reports_->crash_reports();
  ASSERT_EQ(received.size(), 2u);
  // 261 lines of 1,001 bytes less the missing final line feed: 261,260 bytes.
  EXPECT_EQ(received[0].log.size(), 261u * 1001 - 1);
  EXPECT_EQ(received[0].log, expected);
  // Field 5 is absent because session 2's log is empty. Exit code 1 still sends field 4.
  EXPECT_EQ(received[1].fields, (std::set<std::uint32_t>{1, 2, 3, 4, 6, 7}));
  // Only the two accepted reports reached the service. The "no game yet" and "replaced" refusals
  // made no request.
  EXPECT_EQ(service_.requests().size(), 2u) << "a refusal sends nothing";
  EXPECT_THAT(capture.records(), IsEmpty()) << "and logs nothing";
}

// For each case the service refuses both report kinds with the same message. The test checks the
// error value, the text shown on the page and the error record that is logged.
TEST_F(Reports, RefusalsBecomeAppErrorsWithTheServicesMessage) {
  auto state = state_on_service();
  // With launcher.log present, send_launcher_log reaches the service instead of being refused for
  // a missing file.
  write_log("launcher.log", "INFO launcher initialised\n");
  struct Case {
    std::string message;
    std::string page_text;  // what the player reads
  };
  // A non-empty service message is shown as it is. An empty one falls back to the generic retry
  // text.
  const Case cases[] = {
      {"crash store is full", "crash store is full"},
      {"", "Не удалось выполнить запрос. Попробуйте ещё раз"},
  };
  for (const Case& c : cases) {
    reports_->answer_crash_reports(false, c.message);
    reports_->answer_launcher_logs(false, c.message);
    // A fresh capture per case keeps the previous case's error records out of the count.
    log::CaptureScope capture;

    auto crash = run(send_crash_report(*state, {"b", "1", "vanilla", 1, 1}, "x"));
    ASSERT_FALSE(crash);
    // The error code is the report's kind name and the text is the service's message, even when
    // that message is empty.
    EXPECT_EQ(crash.error(), CoreError::app("crash", c.message));
    EXPECT_EQ(report_command_error("crash report", crash.error()), c.page_text);

    auto log_report = run(send_launcher_log(*state, log_dir()));
    ASSERT_FALSE(log_report);
    // A launcher-log error holds either a CoreError or a ReportRefusal. A service refusal must be
    // the CoreError.
    const auto* error = std::get_if<CoreError>(&log_report.error());
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(*error, CoreError::app("launcher-log", c.message));
    EXPECT_EQ(report_command_error("launcher log report", *error), c.page_text);

    // Each refusal logs exactly one error record, prefixed with the report's name, in the order
    // the reports were sent.
    EXPECT_THAT(at_level(capture, log::Level::Error),
                ElementsAre(Field(&log::Record::message, "crash report: " + c.message),
                            Field(&log::Record::message, "launcher log report: " + c.message)));
  }
}

// Only an unreachable endpoint moves the pool on. An answered Connect error stops it. An empty
// pool fails before any request.
TEST_F(Reports, ReportsFailOverPastUnreachableEndpointsOnly) {
  write_log("launcher.log", "line\n");
  {
    // The first cannot be reached: the second answers and becomes current.
    auto state = make_state({kRefused, service_.base_url(1)});
    reports_->answer_crash_reports(true, "from the second");
    auto sent = run(send_crash_report(*state, {"b", "1", "l", 1, 1}, "log"));
    ASSERT_TRUE(sent) << sent.error().display();
    EXPECT_EQ(*sent, "from the second");
    // The endpoint that answered becomes current for the state's pool.
    EXPECT_EQ(state->endpoint_pool().current_base_url(), service_.base_url(1));
    EXPECT_EQ(service_.requests(1).size(), 1u);
  }
  {
    // An answer with a Connect error document ends it: the second is never asked.
    service_.clear_requests();
    // Endpoint 0 is reachable but answers with a Connect error, which counts as an answer, so
    // fail-over stops there.
    service_.script_connect(0, "ReportLauncherLog",
                            ts::connect_error(503, "unavailable", "reports are paused"));
    auto state = make_state({service_.base_url(0), service_.base_url(1)});
    auto sent = run(send_launcher_log(*state, log_dir()));
    ASSERT_FALSE(sent);
    // The error carries the Connect code and message, not the HTTP status.
    EXPECT_EQ(std::get<CoreError>(sent.error()),
              CoreError::app("unavailable", "reports are paused"));
    EXPECT_THAT(service_.requests(1), IsEmpty());
  }
  {
    // No endpoint at all: nothing is sent.
    service_.clear_requests();
    auto state = make_state({});
    auto crash = run(send_crash_report(*state, {"b", "1", "l", 1, 1}, "log"));
    ASSERT_FALSE(crash);
    // Both report kinds fail with no_endpoint, and the check below confirms no request went out.
    EXPECT_EQ(crash.error(), CoreError::no_endpoint());
    auto log_report = run(send_launcher_log(*state, log_dir()));
    ASSERT_FALSE(log_report);
    EXPECT_EQ(std::get<CoreError>(log_report.error()), CoreError::no_endpoint());
    EXPECT_THAT(service_.requests(), IsEmpty());
  }
}

// The tail is cut to kReportTailBytes and then trimmed to whole lines. Only launcher.log is read,
// never launcher.previous.log.
TEST_F(Reports, LauncherLogSendsTheNewestWholeLinesOfTheCurrentFile) {
  auto state = state_on_service();
  // Exactly the budget: sent whole, first line included. One byte more: the last 262,144
  // bytes less the line they begin inside.
  std::string exact = "first line\n";
  while (exact.size() + 48 < kReportTailBytes) exact += "INFO something happened\n";
  exact += std::string(kReportTailBytes - exact.size() - 1, 'z') + "\n";
  ASSERT_EQ(exact.size(), kReportTailBytes);
  // One byte longer: the last 262,144 bytes are exactly `exact`, but they begin inside the line
  // "xfirst line", so that partial line is dropped.
  const std::string longer = "x" + exact;

  // The previous run's file exists throughout, to show it is never sent, even when the current
  // file is empty.
  write_log("launcher.previous.log", "older run\n");
  write_log("launcher.log", exact);
  ASSERT_TRUE(run(send_launcher_log(*state, log_dir())));
  write_log("launcher.log", longer);
  ASSERT_TRUE(run(send_launcher_log(*state, log_dir())));
  // An empty current file sends an empty log; the previous file is not looked at.
  write_log("launcher.log", "");
  ASSERT_TRUE(run(send_launcher_log(*state, log_dir())));

  const auto received = reports_->launcher_logs();
  ASSERT_EQ(received.size(), 3u);
  EXPECT_EQ(received[0].log, exact);
  // Everything after the first line feed, which is the whole of `exact` less its first line.
  EXPECT_EQ(received[1].log, exact.substr(exact.find('\n') + 1));
  EXPECT_EQ(received[2].log, "");
  // The empty log is left out of the bytes, so only fields 2 and 3 remain.
  EXPECT_EQ(received[2].fields, (std::set<std::uint32_t>{2, 3}));
  for (const auto& r : received) EXPECT_EQ(r.attributes, kLinuxAttributes);
}

// With no launcher.log, the player gets a refusal and the log gets one warning naming the OS error
// and the path. No request is made and no error record is logged.
TEST_F(Reports, MissingLauncherLogIsRefusedWithAWarningAndNothingSent) {
  auto state = state_on_service();
  log::CaptureScope capture;
  auto sent = run(send_launcher_log(*state, log_dir()));
  ASSERT_FALSE(sent);
  EXPECT_EQ(std::get<ReportRefusal>(sent.error()).text, "Журнал лаунчера не прочитался");
  EXPECT_THAT(service_.requests(), IsEmpty());
  const auto warnings = at_level(capture, log::Level::Warn);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].target, "tessaron_lib::commands");
  EXPECT_EQ(warnings[0].message, "журнал лаунчера не прочитался");
  // The warning's structured fields are the OS error's display text and the path that failed to
  // open.
  EXPECT_THAT(warnings[0].fields,
              ElementsAre(log::display("error", "No such file or directory (os error 2)"),
                          log::path("path", log_dir() / "launcher.log")));
  EXPECT_THAT(at_level(capture, log::Level::Error), IsEmpty());
}

}  // namespace
}  // namespace tessaron::core
