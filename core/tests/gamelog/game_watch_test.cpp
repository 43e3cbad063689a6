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
#include "tessaron/core/gamelog/decode.hpp"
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
  // No "a" in it, and no tail of it that begins it again.
  const std::string plain = "Tk0123456789bcdefghijklmnopqrstuvwxy";
  // Tokens that a tail of theirs begins again: the last character is the first, the last two
  // are the first two, the last is the first and the first two are alike.
  const std::string q = "QW-JbrDE2kGZnD8iNCFdcEPFldD2mH-Oqqn-DmnbDOCl4IUcJkHQ";
  const std::string qr = "QRmVl2tLGnmqMZGlvEmDpNhtkdzWfn9fZVP0LuzPFmVjh6XweUQR";
  const std::string qq = "QQoEHicKyXJ9hcC_sEylm062WXuYohn1fE3F-TgusEDwuVrmt2eQ";
  // Bytes that decoding removes (escape sequences, then control characters), so that what
  // stands before the cut is all there is to see of the first piece.
  const auto hidden = [](std::size_t bytes) {
    std::string out;
    for (std::size_t i = 0; i < bytes / 4; ++i) out += "\x1B[0m";
    out.append(bytes % 4, '\x01');
    return out;
  };
  const std::string joined_q = q.substr(0, 26) + "\x1B[0m" + q.substr(26);  // one once decoded
  const std::string joined_plain = plain.substr(0, 10) + "\x1B[0m" + plain.substr(10);
  // Three copies, each beginning on the last character of the one before: masking replaces the
  // first and the third, and leaves the second, which overlaps the first.
  const std::string chain_q = q + q.substr(1) + q.substr(1);
  const std::string chain_masked = "********" + q.substr(1, 50) + "********";
  // A copy inside an escape sequence: decoded as it comes, the sequence ends at the copy's first
  // character; once the copy is masked, it goes on to the "m", and the text joins the parts of
  // another copy around it.
  const std::string reached_q = q.substr(0, 10) + "\x1B[" + q + "9m" + q.substr(10);
  const std::string capped_a = std::string(8'192, 'a') + "\xE2\x80\xA6";
  // Two copies that only decoding makes whole, 5,500 characters apart, or 11,000 in code page
  // 1251, where each "П" reads as two.
  std::string cyrillic = "a " + joined_plain + " ";
  for (int i = 0; i < 5'500; ++i) cyrillic += "П";
  cyrillic += joined_plain + " ";
  const std::string cyrillic_masked =
      "a ******** " + cyrillic.substr(2 + joined_plain.size() + 1, 11'000) + "******** ";
  struct Case {
    std::string token;
    std::string line;   // without its line feed; the cut comes after byte 65,536
    std::string first;  // the texts of the line's two pieces
    std::string second;
    std::string ending = "\n";  // what the output writes after the line
  };
  const auto after_a = [&](std::size_t count, const std::string& rest, std::string second) {
    return Case{plain, std::string(count, 'a') + rest, capped_a, std::move(second)};
  };
  const std::vector<Case> cases = {
      after_a(65'500, plain + " rest", " rest"),  // ends at the cut: whole in the first piece
      after_a(65'501, plain + " rest", "******** rest"),
      after_a(65'530, plain + " rest", "******** rest"),
      after_a(65'535, plain + " rest", "******** rest"),  // only its first character before it
      after_a(65'536, plain + " rest", "******** rest"),  // begins the second piece
      after_a(65'537, plain + " rest", "a******** rest"),
      // What only looks like the token's start at the cut goes on whole, unmasked.
      after_a(65'530, plain.substr(0, 10) + "! rest", plain.substr(0, 10) + "! rest"),
      // Whole and ending at the cut, while its last character or two could begin it again.
      {q, hidden(65'536 - 58) + "token=" + q + " ok", "token=********", " ok"},
      {qr, hidden(65'536 - 58) + "token=" + qr + " ok", "token=********", " ok"},
      // A whole copy ends a byte before the cut, where a second one begins: the tail that
      // begins the token reaches back into the first copy, which stays whole all the same.
      {qq, hidden(65'535 - 58) + "token=" + qq + qq + " ok", "token=********", "******** ok"},
      // A copy that only decoding makes whole, ending at the cut.
      {q, hidden(65'536 - 62) + "token=" + joined_q + " ok", "token=********", " ok"},
      // Such a copy earlier in the piece does not keep a later copy across the cut from going
      // on whole.
      {q, hidden(65'536 - 6 - 56 - 1 - 10) + "token=" + joined_q + " " + q + " ok",
       "token=******** ", "******** ok"},
      // The third of the chained copies goes on whole from 10 bytes before the cut, though the
      // second ends after its start; ending at the cut, it is masked there.
      {q, hidden(65'536 - 6 - 102 - 10) + "token=" + chain_q + " ok",
       "token=" + chain_masked.substr(0, 58), "******** ok"},
      {q, hidden(65'536 - 6 - chain_q.size()) + "token=" + chain_q + " ok", "token=" + chain_masked,
       " ok"},
      // A copy that only the masked bytes' text shows, ending at the cut; and earlier in the
      // piece, before a copy across the cut.
      {q, hidden(65'536 - 6 - reached_q.size()) + "token=" + reached_q + " ok", "token=********",
       " ok"},
      {q, hidden(65'536 - 6 - reached_q.size() - 1 - 10) + "token=" + reached_q + " " + q + " ok",
       "token=******** ", "******** ok"},
      // A copy across the cut stays whole after a piece that a lone lead byte before it keeps
      // from being UTF-8: the piece reads with the code page and its part before the tail as
      // UTF-8, so the two texts meet the length cap at different places and hold different
      // counts of the token, though no copy is split.
      {plain,
       cyrillic + hidden(65'536 - cyrillic.size() - 21) + "\xD0" + plain.substr(0, 20) +
           plain.substr(20) + " ok",
       cyrillic_masked, "\xD0\xA0******** ok"},
      // The copy across the cut begins inside the last copy that the piece's masking replaces:
      // both go on whole, and the second piece masks the first of them, as the unsplit line does.
      {"abab", hidden(65'536 - 17) + "\x1B[0mababab\x1B[abababa ok", "********ab",
       "********aba ok"},
      // The output ends past the cut before the bytes that would make a copy across it, then
      // after them.
      {plain, std::string(65'530, 'a') + plain.substr(0, 10), capped_a, plain.substr(0, 10), ""},
      {plain, std::string(65'530, 'a') + plain, capped_a, "********", ""},
  };
  // A piece that is not UTF-8 reads as code page 1251 (the lone lead byte as "\xD0\xA0").
  struct CodePage1251 {
    CodePage1251() { set_ansi_code_page_for_testing(1251); }
    ~CodePage1251() { set_ansi_code_page_for_testing(std::nullopt); }
  } code_page;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    ASSERT_GT(c.line.size(), 65'536u) << i;
    if (fds_[1] < 0) {
      ASSERT_EQ(::pipe2(fds_, O_CLOEXEC), 0);
    }
    const std::uint64_t session = game_log_->log.reset_game_log("b");
    auto pump = start(session, c.token);
    write_all(c.line + c.ending);
    finish(pump);
    EXPECT_EQ(texts(), (std::vector<std::string>{c.first, c.second})) << "row " << i;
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
