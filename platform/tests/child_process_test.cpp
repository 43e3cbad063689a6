/*
 * Drives ChildProcess with short shell scripts and checks how it reports the ways a child ends and
 * how it passes the environment, folder and pipes. It also checks that only descriptors 0 to 2
 * reach the child and that the child gets its own process group. kill_group must reach what the
 * child left running, even after an end seen with async_wait_uncollected but not yet collected.
 */
#include "tessaron/platform/child_process.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <fstream>
#include <string>
#include <vector>

#include "tessaron/testing/shell_child.hpp"

namespace tessaron::platform {
namespace {

ChildProcess start_sh(const std::string& script, ChildSpec spec = {}) {
  return testing::start_shell_script(script, std::move(spec));
}

// Reads until end of stream or an error, both of which end the text silently.
std::string read_all(const UniqueFd& fd) {
  std::string out;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n <= 0) return out;
    out.append(buffer, static_cast<std::size_t>(n));
  }
}

// The coroutine is the io_context's only work, so run returns once the end is known; get rethrows
// whatever the coroutine threw.
ChildExit wait_async(ChildProcess& child) {
  boost::asio::io_context io;
  auto done = boost::asio::co_spawn(io, child.async_wait(), boost::asio::use_future);
  io.run();
  return done.get();
}

TEST(ChildProcess, ReportsHowTheChildEnded) {
  struct Case {
    const char* script;
    ChildExit::Kind kind;
    int code;
  };
  // Signalled codes are 128 plus the signal: SEGV 11 gives 139, TERM 15 gives 143.
  const std::vector<Case> cases = {
      {"exit 0", ChildExit::Kind::Exited, 0},
      {"exit 3", ChildExit::Kind::Exited, 3},
      {"kill -SEGV $$", ChildExit::Kind::Signalled, 139},
      {"kill -TERM $$", ChildExit::Kind::Signalled, 143},
  };
  for (const auto& c : cases) {
    auto child = start_sh(c.script);
    const ChildExit exit = wait_async(child);
    EXPECT_EQ(exit.kind, c.kind) << c.script;
    EXPECT_EQ(exit.code(), c.code) << c.script;
    EXPECT_FALSE(exit.killed) << c.script;
  }
}

TEST(ChildProcess, PassesArgumentsEnvironmentFolderAndPipes) {
  ChildSpec spec;
  // spec.env replaces the whole environment; closing the write end after the line lets the child
  // see end of input.
  spec.env = std::vector<std::string>{"GREETING=hello there"};
  spec.cwd = "/tmp";
  spec.stdin_mode = ChildInput::Pipe;
  auto child =
      start_sh("echo \"$GREETING\" \"$0\"; pwd; read line; echo \"in:$line\"; echo oops >&2", spec);
  {
    UniqueFd in = child.take_stdin();
    ASSERT_TRUE(in.valid());
    ASSERT_EQ(::write(in.get(), "abc\n", 4), 4);
  }
  const UniqueFd out = child.take_stdout();
  const UniqueFd err = child.take_stderr();
  EXPECT_EQ(read_all(out), "hello there sh\n/tmp\nin:abc\n");
  EXPECT_EQ(read_all(err), "oops\n");
  EXPECT_EQ(child.wait().code(), 0);
}

TEST(ChildProcess, StandardInputIsNullUnlessAPipeIsAsked) {
  // Without a pipe, standard input is /dev/null, so cat ends at once and take_stdin gives an
  // invalid descriptor.
  auto child = start_sh("cat; echo end");
  EXPECT_FALSE(child.take_stdin().valid());
  EXPECT_EQ(read_all(child.take_stdout()), "end\n");
  EXPECT_EQ(child.wait().code(), 0);
}

TEST(ChildProcess, InheritsNoDescriptorAndGetsItsOwnGroup) {
  // A descriptor opened without close-on-exec, as a library might.
  const int leaked = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(leaked, 0);
  // Kept below 64 so the probe loop would list the descriptor if it reached the child; closefrom 3
  // in start keeps it out.
  ASSERT_LT(leaked, 64);
  // Probed without opening anything, so that the shell's own descriptors stay out of the list.
  auto child = start_sh(
      "i=0; while [ $i -lt 64 ]; do [ -e /proc/$$/fd/$i ] && printf '%s ' $i; i=$((i+1)); done");
  EXPECT_EQ(::getpgid(child.pid()), child.pid());
  EXPECT_EQ(read_all(child.take_stdout()), "0 1 2 ");
  EXPECT_EQ(child.wait().code(), 0);
  ::close(leaked);
}

TEST(ChildProcess, KillReachesTheWholeGroup) {
  // The grandchild holds the pipe: the stream ends only when the group is gone.
  auto child = start_sh("sleep 30 & echo started; wait");
  const UniqueFd out = child.take_stdout();
  char buffer[16];
  ASSERT_GT(::read(out.get(), buffer, sizeof buffer), 0);
  // An empty error_code means success and converts to false; an end by SIGKILL with killed set
  // reports code 1.
  EXPECT_FALSE(child.kill_group());
  EXPECT_EQ(read_all(out), "");  // end of stream: nobody holds the write end any more
  const ChildExit exit = wait_async(child);
  EXPECT_TRUE(exit.killed);
  EXPECT_EQ(exit.kind, ChildExit::Kind::Signalled);
  EXPECT_EQ(exit.code(), 1);
  // After the end was collected a kill does nothing.
  EXPECT_FALSE(child.kill_group());
}

TEST(ChildProcess, AnEndSeenButNotCollectedKeepsTheGroupWithinReach) {
  // The game exits; what it left running holds the pipe and stays in its group.
  auto child = start_sh("sleep 30 & echo $!; exit 0");
  const UniqueFd out = child.take_stdout();
  boost::asio::io_context io;
  // With keep set, the wait uses WNOWAIT, so the child stays a zombie and keeps its pid and its
  // group.
  auto done = boost::asio::co_spawn(io, child.async_wait_uncollected(), boost::asio::use_future);
  io.run();
  const ChildExit seen = done.get();
  EXPECT_EQ(seen.kind, ChildExit::Kind::Exited);
  EXPECT_EQ(seen.code(), 0);
  // Not collected: the child is still there as a zombie, and so is its group.
  std::string stat;
  std::getline(std::ifstream("/proc/" + std::to_string(child.pid()) + "/stat"), stat);
  EXPECT_NE(stat.find(") Z "), std::string::npos) << stat;
  char buffer[32];
  const ssize_t n = ::read(out.get(), buffer, sizeof buffer);
  ASSERT_GT(n, 0);
  const pid_t left = std::stoi(std::string(buffer, static_cast<std::size_t>(n)));
  EXPECT_EQ(::getpgid(left), child.pid());

  // The group still exists, so the kill reaches the leftover sleep. The later collection reports
  // the end as first seen, exit 0 with killed false, although kill_group set the flag in between.
  EXPECT_FALSE(child.kill_group());
  EXPECT_EQ(read_all(out), "");  // the leftover is gone with the group
  const ChildExit collected = child.wait();
  EXPECT_EQ(collected.code(), 0);
  EXPECT_FALSE(collected.killed);
  // Once the end is collected, the pid is gone from /proc and kill_group does nothing.
  EXPECT_NE(::access(("/proc/" + std::to_string(child.pid())).c_str(), F_OK), 0);
  EXPECT_FALSE(child.kill_group());
}

TEST(ChildProcess, ExitCodesOfTheReport) {
  // The killed flag matters only for a SIGKILL end: exit 7 stays 7, SIGKILL without the flag gives
  // 128+9 = 137, and SIGSEGV with the flag stays 139.
  EXPECT_EQ((ChildExit{ChildExit::Kind::Exited, 7, true}.code()), 7);
  EXPECT_EQ((ChildExit{ChildExit::Kind::Signalled, 9, false}.code()), 137);
  EXPECT_EQ((ChildExit{ChildExit::Kind::Signalled, 11, true}.code()), 139);
  EXPECT_EQ((ChildExit{ChildExit::Kind::WaitFailed, 0, false}.code()), -1);
}

TEST(ChildProcess, StartFailureGivesTheSystemReason) {
  ChildSpec spec;
  spec.program = "/nonexistent/program";
  auto child = ChildProcess::start(spec);
  ASSERT_FALSE(child.has_value());
  // The spawn's own error number comes back; with search_path a bare name is looked up through
  // PATH, so "true" is found.
  EXPECT_EQ(child.error(), std::errc::no_such_file_or_directory);

  spec.program = "definitely-not-a-program-here";
  spec.search_path = true;
  EXPECT_FALSE(ChildProcess::start(spec).has_value());
  spec.program = "true";
  auto found = ChildProcess::start(spec);
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->wait().code(), 0);
}

}  // namespace
}  // namespace tessaron::platform
