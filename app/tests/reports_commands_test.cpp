// The link, log-folder and report commands through the dispatcher and the in-memory shell,
// with a recording opener in place of xdg-open.
#include <gmock/gmock.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <sstream>
#include <thread>

#include "app_fixture.hpp"
#include "command_args.hpp"
#include "command_helpers.hpp"
#include "tessaron/core/base/log.hpp"

namespace tessaron::app {
namespace {

namespace fs = std::filesystem;
using shell::Json;
using ::testing::ElementsAre;
using ::testing::Field;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAreArray;
using testing_support::AppFixture;

// Points the shell opener at a small script that appends a line to opened_ each time it starts, so
// tests can read what was opened and with how many arguments.
class ReportsCommandsTest : public AppFixture {
 protected:
  void SetUp() override {
    set_up_state();
    opened_ = temp.path() / "opened";
    const fs::path opener = temp.path() / "opener";
    // One line per start: the number of arguments, a tab, the argument.
    testing_support::write_text(
        opener, "#!/bin/sh\nprintf '%s\\t%s\\n' \"$#\" \"$1\" >> \"" + opened_.string() + "\"\n");
    ::chmod(opener.c_str(), 0755);
    set_shell_opener(opener.string());
  }
  // An empty opener is set after each test, undoing SetUp.
  void TearDown() override { set_shell_opener({}); }

  // The lines of the opener's record once it holds `count` (a guard against hangs only).
  std::vector<std::string> opened(std::size_t count) const {
    std::vector<std::string> lines;
    for (int i = 0; i < 3000; ++i) {
      lines.clear();
      std::istringstream in(testing_support::read_text(opened_));
      for (std::string line; std::getline(in, line);) lines.push_back(line);
      if (lines.size() >= count) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return lines;
  }

  fs::path opened_;
};

TEST_F(ReportsCommandsTest, OnlyHttpAndHttpsLinksReachTheOpenerAsReceived) {
  const std::string refused[] = {
      "mailto:team@duskhollow.example", "file:///etc/passwd",
      "ftp://duskhollow.example",       "duskhollow.example",
      "http:duskhollow.example",        "http:/duskhollow.example",
      " https://duskhollow.example",    "",
  };
  for (const std::string& url : refused) {
    const auto reply = call("open_external", {{"url", url}});
    EXPECT_FALSE(reply.ok) << url;
    EXPECT_EQ(reply.value, "only http and https links can be opened") << url;
  }
  const std::string admitted[] = {"HTTPS://DuskHollow.example/News?Id=A b", "http://"};
  for (const std::string& url : admitted) {
    const auto reply = call("open_external", {{"url", url}});
    EXPECT_TRUE(reply.ok) << url << ": " << reply.value.dump();
    EXPECT_EQ(reply.value, nullptr);
  }
  // The two records are matched in any order; the leading 1 shows each link was passed as a single
  // argument.
  EXPECT_THAT(opened(2), UnorderedElementsAreArray(
                             {"1\tHTTPS://DuskHollow.example/News?Id=A b", "1\thttp://"}));
}

// The log folder is removed first, yet the command still answers null and hands its path to the
// opener.
TEST_F(ReportsCommandsTest, TheLogFolderIsOpenedEvenWhenItDoesNotExist) {
  const fs::path logs = app->state()->launcher_log_dir;
  fs::remove_all(logs);
  const auto reply = call("open_launcher_logs");
  EXPECT_TRUE(reply.ok) << reply.value.dump();
  EXPECT_EQ(reply.value, nullptr);
  EXPECT_THAT(opened(1), ElementsAre("1\t" + logs.string()));
}

// With an opener that does not exist, both commands fail with their own texts and each logs
// exactly one Error record. The link's OS error is in the message text, while the folder's is in
// an error field.
TEST_F(ReportsCommandsTest, AnOpenerThatCannotStartIsOneErrorLineAndTheRussianText) {
  set_shell_opener((temp.path() / "no-such-opener").string());
  core::log::CaptureScope capture("warn");
  const auto link = call("open_external", {{"url", "https://duskhollow.example"}});
  EXPECT_FALSE(link.ok);
  EXPECT_EQ(link.value, "Не удалось открыть ссылку в браузере");
  const auto folder = call("open_launcher_logs");
  EXPECT_FALSE(folder.ok);
  EXPECT_EQ(folder.value, "Не удалось открыть папку с журналом");

  // The OS text for error 2, as it appears in both records.
  const std::string os_error = "No such file or directory (os error 2)";
  const auto records = capture.records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].level, core::log::Level::Error);
  EXPECT_EQ(records[0].target, "tessaron_lib::commands");
  EXPECT_EQ(records[0].message, "open external link: " + os_error);
  EXPECT_THAT(records[0].fields, IsEmpty());
  EXPECT_EQ(records[1].level, core::log::Level::Error);
  EXPECT_EQ(records[1].message, "папка журнала лаунчера не открылась");
  EXPECT_THAT(records[1].fields, ElementsAre(core::log::display("error", os_error)));
}

// A full set of arguments is refused because no game has run yet. Dropping session gives the
// missing-key text, and -1 is refused because session is read as unsigned.
TEST_F(ReportsCommandsTest, ACrashReportReadsItsArgumentsAndRefusesBeforeAnyGame) {
  Json crash = {{"build", "dusk"},
                {"buildVersion", "1.0"},
                {"loader", "fabric"},
                {"exitCode", -1},
                {"session", 0}};
  const auto refused = call("report_crash", crash);
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.value, "Игра ещё не запускалась");

  crash.erase("session");
  const auto missing = call("report_crash", crash);
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.value, args::missing_key("report_crash", "session"));
  crash["session"] = -1;
  EXPECT_FALSE(call("report_crash", crash).ok) << "a session number is unsigned";
}

// The commands run in order: a missing log file, then an unreachable endpoint, then news. They
// leave three records at warn or above; the news failure is only a Warn, while the page still
// receives an empty list.
TEST_F(ReportsCommandsTest, ALauncherLogReportRefusesWithoutAFileAndReportsANetworkFailure) {
  // The set-up's only endpoint does not answer.
  core::log::CaptureScope capture("warn");
  const fs::path logs = app->state()->launcher_log_dir;
  fs::remove_all(logs);
  const auto missing = call("send_launcher_log");
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.value, "Журнал лаунчера не прочитался");

  testing_support::write_text(logs / "launcher.log", "INFO launcher initialised\n");
  const auto unreachable = call("send_launcher_log");
  EXPECT_FALSE(unreachable.ok);
  EXPECT_EQ(unreachable.value, "Сервер не отвечает. Проверьте подключение к интернету");

  const auto news = call("news");
  EXPECT_TRUE(news.ok) << "the news never fail towards the page";
  EXPECT_EQ(news.value, Json::array());

  const auto records = capture.records();
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].message, "журнал лаунчера не прочитался");
  EXPECT_EQ(records[1].level, core::log::Level::Error);
  EXPECT_TRUE(records[1].message.starts_with("launcher log report: transport: "))
      << records[1].message;
  EXPECT_EQ(records[2].level, core::log::Level::Warn);
  EXPECT_TRUE(records[2].message.starts_with("news fetch failed: transport: "))
      << records[2].message;
}

}  // namespace
}  // namespace tessaron::app
