#include "tessaron/core/gamelog/game_watch.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "tessaron/core/base/log.hpp"
#include "tessaron/testing/shell_child.hpp"

namespace tessaron::core {
namespace {

using namespace std::chrono_literals;

// Records what the watch sends, in order.
class RecordingHost : public GameWatchHost {
 public:
  struct Sent {
    std::string event;
    std::uint64_t session = 0;
    std::vector<LogLine> lines;
  };

  void send_started(const GameStartedEvent& event) override { add({"started", event.session, {}}); }
  void send_log(const GameLogEvent& event) override {
    add({"log", event.session, event.lines.to_vector()});
  }
  void send_exit(const GameExitEvent& event) override {
    std::lock_guard lock(mutex_);
    sent_.push_back({"exit", event.session, {}});
    exit_ = event;
    changed_.notify_all();
  }
  boost::asio::awaitable<void> release_running_game(std::uint64_t session) override {
    std::lock_guard lock(mutex_);
    released_.push_back(session);
    co_return;
  }

  std::optional<GameExitEvent> wait_exit(std::chrono::milliseconds limit = 10s) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, limit, [&] { return exit_.has_value(); });
    return exit_;
  }
  bool wait_for_text(const std::string& text, std::chrono::milliseconds limit = 10s) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] {
      for (const auto& s : sent_) {
        for (const auto& l : s.lines) {
          if (l.text == text) return true;
        }
      }
      return false;
    });
  }
  std::vector<Sent> sent() {
    std::lock_guard lock(mutex_);
    return sent_;
  }
  std::vector<std::uint64_t> released() {
    std::lock_guard lock(mutex_);
    return released_;
  }

 private:
  void add(Sent s) {
    std::lock_guard lock(mutex_);
    sent_.push_back(std::move(s));
    changed_.notify_all();
  }
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Sent> sent_;
  std::optional<GameExitEvent> exit_;
  std::vector<std::uint64_t> released_;
};

class GameWatchTest : public ::testing::Test {
 protected:
  GameWatchStart watch(const std::string& script, std::string secret = {}) {
    return start_game_watch(pool_.get_executor(), host_, game_log_, "alpha",
                            testing::start_shell_script(script), std::move(secret));
  }
  std::vector<std::string> texts() {
    std::lock_guard lock(game_log_->mutex);
    std::vector<std::string> out;
    for (const auto& l : game_log_->log.tail_lines(1000)) out.push_back(l.text);
    return out;
  }
  GameStatus status() {
    std::lock_guard lock(game_log_->mutex);
    return game_log_->log.status();
  }

  boost::asio::thread_pool pool_{2};
  std::shared_ptr<RecordingHost> host_ = std::make_shared<RecordingHost>();
  std::shared_ptr<LockedGameLog> game_log_ = std::make_shared<LockedGameLog>();
};

TEST_F(GameWatchTest, AGameThatEndsByItselfIsReportedAfterItsLastLines) {
  const auto started = watch("echo one; echo '[main/WARN] two' >&2; printf 'last'; exit 0");
  EXPECT_EQ(started.session, 1u);
  const auto exit = host_->wait_exit();
  ASSERT_TRUE(exit);
  EXPECT_EQ(*exit, (GameExitEvent{1, "alpha", 0, false}));
  EXPECT_EQ(status(), GameStatus::exited(0, false));
  EXPECT_EQ(host_->released(), std::vector<std::uint64_t>{1});

  const auto sent = host_->sent();
  ASSERT_GE(sent.size(), 3u);
  EXPECT_EQ(sent.front().event, "started");
  EXPECT_EQ(sent.back().event, "exit");
  std::vector<std::string> logged;
  for (const auto& s : sent) {
    EXPECT_EQ(s.session, 1u);
    if (s.event != "log") continue;
    EXPECT_FALSE(s.lines.empty());
    for (const auto& l : s.lines) logged.push_back(l.text);
  }
  std::sort(logged.begin(), logged.end());
  EXPECT_EQ(logged, (std::vector<std::string>{"[main/WARN] two", "last", "one"}));
}

TEST_F(GameWatchTest, ExitCodesOfCrashesAndStops) {
  const auto crashed = watch("kill -SEGV $$");
  const auto crash = host_->wait_exit();
  ASSERT_TRUE(crash);
  EXPECT_EQ(crash->code, 139);
  EXPECT_FALSE(crash->stopped);

  host_ = std::make_shared<RecordingHost>();
  const auto started = watch("echo ready; exec sleep 30");
  ASSERT_TRUE(host_->wait_for_text("ready"));
  started.token.cancel();
  started.token.cancel();  // a second stop is the same request
  const auto stopped = host_->wait_exit();
  ASSERT_TRUE(stopped);
  EXPECT_EQ(*stopped, (GameExitEvent{2, "alpha", 1, true}));
  EXPECT_EQ(status(), GameStatus::exited(1, true));
  // The watch lets go of its host only when it has nothing more to send.
  for (int i = 0; i < 1000 && host_.use_count() > 1; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(host_.use_count(), 1) << "the watch never ended";
  int exits = 0;
  for (const auto& s : host_->sent()) exits += s.event == "exit";
  EXPECT_EQ(exits, 1);
}

TEST_F(GameWatchTest, StopEndsTheGamesOwnChildrenToo) {
  log::CaptureScope capture;
  // The game's child holds both pipes; the kill of the group closes them at once.
  const auto started = watch("sleep 30 & echo ready; wait");
  ASSERT_TRUE(host_->wait_for_text("ready"));
  const auto begin = std::chrono::steady_clock::now();
  started.token.cancel();
  const auto exit = host_->wait_exit();
  ASSERT_TRUE(exit);
  EXPECT_TRUE(exit->stopped);
  // Twice the drain's limit, for a loaded machine: the drain given up on shows as its warning.
  EXPECT_LT(std::chrono::steady_clock::now() - begin, 4s);
  for (const auto& r : capture.records()) EXPECT_NE(r.level, log::Level::Warn) << r.message;
}

TEST_F(GameWatchTest, OutputHeldOpenAfterTheExitIsGivenUpAfterTwoSeconds) {
  log::CaptureScope capture;
  const auto started = watch("sleep 4 & echo $!; exit 5");
  const auto exit = host_->wait_exit();
  ASSERT_TRUE(exit);
  EXPECT_EQ(exit->code, 5);
  EXPECT_FALSE(exit->stopped);
  bool warned = false;
  for (const auto& r : capture.records()) {
    warned |= r.level == log::Level::Warn && r.target == "tessaron_lib::console" &&
              r.message == "вывод игры не закрылся за 2s после выхода — журнал может быть неполным";
  }
  EXPECT_TRUE(warned);
  const auto lines = texts();
  ASSERT_FALSE(lines.empty());
  ::kill(std::stoi(lines.front()), SIGKILL);
}

TEST_F(GameWatchTest, TheAccessTokenNeverEntersTheLog) {
  watch("echo 'token=SECRET-123 again SECRET-123'; printf 'SECRET-12'; echo 3", "SECRET-123");
  ASSERT_TRUE(host_->wait_exit());
  EXPECT_EQ(texts(), (std::vector<std::string>{"token=******** again ********", "********"}));
  std::string text = "abc";
  mask_secret(text, "");
  EXPECT_EQ(text, "abc");
}

// Whether the process ends (or has ended) within `limit`; a zombie counts as ended.
bool ends_within(pid_t pid, std::chrono::milliseconds limit) {
  const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (fd < 0) return errno == ESRCH;
  pollfd p{fd, POLLIN, 0};
  const int ready = ::poll(&p, 1, static_cast<int>(limit.count()));
  ::close(fd);
  return ready == 1;
}

TEST_F(GameWatchTest, WhatTheGameLeftHoldingItsOutputEndsWithTheDrain) {
  log::CaptureScope capture;
  watch("sleep 30 & echo $!; exit 0");
  const auto exit = host_->wait_exit();
  ASSERT_TRUE(exit);
  EXPECT_EQ(*exit, (GameExitEvent{1, "alpha", 0, false}));
  const auto lines = texts();
  ASSERT_FALSE(lines.empty());
  const pid_t left = std::stoi(lines.front());
  EXPECT_TRUE(ends_within(left, 5s));
  ::kill(left, SIGKILL);
}

TEST_F(GameWatchTest, WhatTheGameLeftWithoutItsOutputIsNotSignalled) {
  // The leftover closed the pipes: the drain ends at once and nothing is killed.
  watch("sleep 30 >/dev/null 2>&1 & echo $!; exit 0");
  ASSERT_TRUE(host_->wait_exit());
  const auto lines = texts();
  ASSERT_FALSE(lines.empty());
  const pid_t left = std::stoi(lines.front());
  EXPECT_FALSE(ends_within(left, 300ms));
  ::kill(left, SIGKILL);
}

// A pump fed by a pipe the test writes to.
class PumpTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(::pipe2(fds_, O_CLOEXEC), 0); }
  void TearDown() override {
    if (fds_[1] >= 0) ::close(fds_[1]);
  }
  void write_all(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = ::write(fds_[1], bytes.data(), bytes.size());
      ASSERT_GT(n, 0);
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
  }
  std::future<void> start(std::uint64_t session, std::string secret = {}) {
    return boost::asio::co_spawn(pool_.get_executor(),
                                 pump_game_output(platform::UniqueFd(fds_[0]), OutputStream::Out,
                                                  game_log_, session, std::move(secret)),
                                 boost::asio::use_future);
  }
  void finish(std::future<void>& pump) {
    ::close(fds_[1]);
    fds_[1] = -1;
    pump.get();
  }
  std::vector<std::string> texts() {
    std::lock_guard lock(game_log_->mutex);
    std::vector<std::string> out;
    for (const auto& l : game_log_->log.tail_lines(1000)) out.push_back(l.text);
    return out;
  }

  int fds_[2] = {-1, -1};
  boost::asio::thread_pool pool_{1};
  std::shared_ptr<LockedGameLog> game_log_ = std::make_shared<LockedGameLog>();
};

TEST_F(PumpTest, LongLinesArriveInPiecesOf64KiB) {
  const std::uint64_t session = game_log_->log.reset_game_log("b");
  auto pump = start(session);
  write_all(std::string(100'000, 'a'));
  // A character across the piece boundary goes whole into the next piece.
  write_all("\n" + std::string(65'535, 'b') + "ж tail\n");
  finish(pump);
  const std::string capped_a = std::string(8'192, 'a') + "\xE2\x80\xA6";
  const std::string capped_b = std::string(8'192, 'b') + "\xE2\x80\xA6";
  EXPECT_EQ(texts(), (std::vector<std::string>{capped_a, capped_a, capped_b, "ж tail"}));
}

TEST_F(PumpTest, ATokenAcrossThe64KiBCutIsMaskedWhole) {
  // 36 characters, no "a" among them, and no tail of it that begins it again.
  const std::string token = "Tk0123456789bcdefghijklmnopqrstuvwxy";
  struct Case {
    std::size_t offset;  // where the token's line puts it: after this many "a"
    std::string rest;    // what follows those "a"
    std::string second;  // the text of the line's second piece
  };
  const std::vector<Case> cases = {
      {65'500, token + " rest", " rest"},  // ends at the cut: whole in the first piece
      {65'501, token + " rest", "******** rest"},
      {65'530, token + " rest", "******** rest"},
      {65'535, token + " rest", "******** rest"},  // only its first character before the cut
      {65'536, token + " rest", "******** rest"},  // begins the second piece
      {65'537, token + " rest", "a******** rest"},
      // What only looks like the token's start at the cut goes on whole, unmasked.
      {65'530, token.substr(0, 10) + "! rest", token.substr(0, 10) + "! rest"},
  };
  const std::uint64_t session = game_log_->log.reset_game_log("b");
  auto pump = start(session, token);
  const std::string capped_a = std::string(8'192, 'a') + "\xE2\x80\xA6";
  for (const auto& c : cases) write_all(std::string(c.offset, 'a') + c.rest + "\n");
  finish(pump);
  const auto lines = texts();
  ASSERT_EQ(lines.size(), 2 * cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_TRUE(lines[2 * i] == capped_a) << cases[i].offset;
    EXPECT_EQ(lines[2 * i + 1], cases[i].second) << cases[i].offset;
  }
}

TEST_F(PumpTest, ATokenThatOnlyDecodingJoinsIsMaskedToo) {
  const std::uint64_t session = game_log_->log.reset_game_log("b");
  auto pump = start(session, "SECRET-123");
  write_all("a SECRET-123 b\n");
  write_all("c SECRET\x1B[31m-123 d\r\n");  // an escape sequence inside it
  write_all(
      "e SEC\xC2\xA7"
      "aRET-123\n");  // a colour code inside it
  write_all("f SECRET-12\n");
  finish(pump);
  EXPECT_EQ(texts(), (std::vector<std::string>{"a ******** b", "c ******** d", "e ********",
                                               "f SECRET-12"}));
}

TEST_F(PumpTest, AnOldSessionsPumpCannotAppendToANewSession) {
  const std::uint64_t old_session = game_log_->log.reset_game_log("old");
  auto pump = start(old_session);
  write_all("kept\n");
  for (int i = 0; i < 200 && texts().empty(); ++i) std::this_thread::sleep_for(5ms);
  {
    std::lock_guard lock(game_log_->mutex);
    game_log_->log.reset_game_log("new");
  }
  write_all("late\n");
  finish(pump);
  EXPECT_TRUE(texts().empty());
}

}  // namespace
}  // namespace tessaron::core
