/*
 * Tests the file side of logging, each in a fresh temporary folder. The areas covered are rotation
 * of launcher.log at start, reading a log's tail as UTF-8 text, and init_logging. init_logging
 * sets up a file layer and a console layer under one filter and returns a guard. Because it
 * installs process-wide state, each of its tests runs in a child process through EXPECT_EXIT and
 * redirects stdout to a file there. The parent then reads the log and console files that the child
 * left behind.
 */
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "tessaron/core/base/log.hpp"
#include "tessaron/core/base/log_detail.hpp"

namespace tessaron::core::log::detail {
namespace {

namespace fs = std::filesystem;

// mkdtemp makes a unique folder per test; TearDown removes it with all its contents and ignores
// removal errors.
class TempFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "tessaron-log-XXXXXX").string();
    // mkdtemp writes the generated name into the pattern's own buffer, which is why pattern.data()
    // is passed and pattern is read afterwards.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  void write(const fs::path& file, std::string_view bytes) {
    // Binary mode and truncation make the file hold exactly these bytes, with nothing left from an
    // earlier write in the same test.
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  static std::string read(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  static std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    // getline drops the line feeds, and a trailing line feed adds no empty element.
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  fs::path dir_;
};

// Rotation at start.

using Rotation = TempFolder;

TEST_F(Rotation, FileOfExactlyTheThresholdStays) {
  write(dir_ / "launcher.log", "");
  // resize_file pads the empty file with zero bytes to exactly the threshold; only a strictly
  // larger file is rotated.
  fs::resize_file(dir_ / "launcher.log", kRotateThreshold);
  EXPECT_FALSE(rotate_log_at_start(dir_));
  EXPECT_EQ(fs::file_size(dir_ / "launcher.log"), kRotateThreshold);
  EXPECT_FALSE(fs::exists(dir_ / "launcher.previous.log"));
}

TEST_F(Rotation, OneByteMoreReplacesThePreviousLog) {
  write(dir_ / "launcher.log", "");
  fs::resize_file(dir_ / "launcher.log", kRotateThreshold + 1);
  write(dir_ / "launcher.previous.log", "older");
  EXPECT_TRUE(rotate_log_at_start(dir_));
  EXPECT_FALSE(fs::exists(dir_ / "launcher.log"));
  // The size shows the rotated file replaced the older previous log.
  EXPECT_EQ(fs::file_size(dir_ / "launcher.previous.log"), kRotateThreshold + 1);
}

TEST_F(Rotation, MissingFileIsNoError) {
  EXPECT_FALSE(rotate_log_at_start(dir_));
}

// read_log_tail.

using ReadLogTail = TempFolder;

TEST_F(ReadLogTail, Cases) {
  struct Case {
    std::string content;
    std::uint64_t max;
    std::string expected;
  };
  // The max counts bytes from the end. "first\nsecond\n" is 13 bytes, so 13 keeps all of it, while
  // 12 starts at "irst\n" and drops through that line feed. In the cut-character row, a max of 3
  // keeps only the trailing continuation byte before "cd", which becomes U+FFFD.
  const Case cases[] = {
      // Nothing cut off: the whole file, first line included.
      {"first\nsecond\n", 100, "first\nsecond\n"},
      {"first\nsecond\n", 13, "first\nsecond\n"},
      // Cut: up to and including the first line feed goes, even when the kept part begins
      // exactly at a line start.
      {"first\nsecond\n", 12, "second\n"},
      {"aaa\nbbb\nccc\n", 8, "ccc\n"},
      {"aaa\nbbb\nccc", 5, "ccc"},
      // Cut without a line feed in the kept part: it stays whole.
      {"0123456789", 4, "6789"},
      // A character cut in half becomes U+FFFD.
      {"ab\xC3\xA9"
       "cd",
       3,
       "\xEF\xBF\xBD"
       "cd"},
      // Invalid UTF-8 never fails: each maximal invalid part becomes one U+FFFD.
      {"a\xFF"
       "b\xE2\x82"
       "c\xF0\x9F\x98",
       100,
       "a\xEF\xBF\xBD"
       "b\xEF\xBF\xBD"
       "c\xEF\xBF\xBD"},
      {"\xED\xA0\x80!", 100, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD!"},  // a surrogate
      {"", 10, ""},
      {"some text", 0, ""},
  };
  for (const Case& c : cases) {
    write(dir_ / "launcher.log", c.content);
    const auto tail = read_log_tail(dir_ / "launcher.log", c.max);
    ASSERT_TRUE(tail) << c.content;
    EXPECT_EQ(*tail, c.expected) << c.content << " / " << c.max;
  }
}

TEST_F(ReadLogTail, KeepsTheEndOfALargeFile) {
  std::string content;
  for (int i = 0; i < 20000; ++i) content += "line " + std::to_string(i) + "\n";
  write(dir_ / "launcher.log", content);
  // The tail is shorter than the limit because the partial line at the cut is dropped, so it still
  // starts at a whole line.
  const auto tail = read_log_tail(dir_ / "launcher.log", 262144);
  ASSERT_TRUE(tail);
  EXPECT_LT(tail->size(), 262144u);
  EXPECT_TRUE(tail->starts_with("line "));
  EXPECT_TRUE(tail->ends_with("line 19999\n"));
  EXPECT_EQ(*tail, content.substr(content.size() - tail->size()));
}

TEST_F(ReadLogTail, ReadErrorIsReturned) {
  const auto missing = read_log_tail(dir_ / "absent.log", 10);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), std::errc::no_such_file_or_directory);
  // A folder is refused through the returned error value as well.
  EXPECT_FALSE(read_log_tail(dir_, 1 << 20));  // a folder cannot be read
}

// init_logging installs a process-wide default, so every test below runs it in a child
// process (a death test) and looks at the files afterwards.

class InitLogging : public TempFolder {
 protected:
  // In the child: the console goes to a file so that the parent can look at it.
  void capture_stdout() {
    // dup2 points descriptor 1 at the file, so what the console layer writes in the child lands
    // there; the spare descriptor is then closed.
    const int fd = ::open((dir_ / "stdout.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(fd, STDOUT_FILENO);
    ::close(fd);
  }
  fs::path logs() const { return dir_ / "data" / "tessaron" / "logs"; }
  std::string file_text() const { return read(logs() / "launcher.log"); }
  std::string console_text() const { return read(dir_ / "stdout.txt"); }
};

// A UTC timestamp with microseconds and a trailing Z.
const std::string kStamp = R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z)";

TEST_F(InitLogging, WritesStartLinesToBothLayersWithTheDefaultFilter) {
  // Unset TESSARON_LOG gives the default filter, and an empty NO_COLOR still allows colour. _Exit
  // skips static destructors and atexit handlers, so the checks see only what was written before
  // it.
  EXPECT_EXIT(
      {
        ::unsetenv("TESSARON_LOG");
        ::setenv("NO_COLOR", "", 1);
        capture_stdout();
        auto guard = init_logging(logs());
        if (!guard) std::_Exit(2);
        info(kLibTarget, "Tessaron launcher starting", text("version", "2.0.4"));
        debug("tessaron_core::sync", "own modules log debug", num("files", 3));
        debug("hyper::client", "other targets do not");
        guard.reset();
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "");

  const auto lines = lines_of(file_text());
  // The hyper::client debug line is filtered out and init_logging's own start line comes first,
  // giving three lines.
  ASSERT_EQ(lines.size(), 3u) << file_text();
  const std::string full_path = fs::absolute(logs() / "launcher.log").string();
  // The level is right-aligned to five characters, hence two spaces before INFO and one before
  // DEBUG.
  EXPECT_TRUE(std::regex_match(lines[0], std::regex(kStamp +
                                                    "  INFO tessaron_lib: launcher log "
                                                    "started at " +
                                                    full_path)))
      << lines[0];
  EXPECT_TRUE(std::regex_match(
      lines[1],
      std::regex(kStamp + R"(  INFO tessaron_lib: Tessaron launcher starting version="2\.0\.4")")))
      << lines[1];
  EXPECT_TRUE(std::regex_match(
      lines[2], std::regex(kStamp + " DEBUG tessaron_core::sync: own modules log debug files=3")))
      << lines[2];

  // The console has the same lines without the target, in colour since NO_COLOR is empty.
  const std::string console = console_text();
  EXPECT_NE(console.find("\x1b["), std::string::npos);
  EXPECT_NE(console.find("Tessaron launcher starting \x1b[3mversion\x1b[0m=\"2.0.4\""),
            std::string::npos);
  EXPECT_EQ(console.find("tessaron_lib:"), std::string::npos);
  EXPECT_EQ(console.find("other targets"), std::string::npos);
  EXPECT_EQ(lines_of(console).size(), 3u);
}

TEST_F(InitLogging, WarnFilterAndNoColorApplyToBothLayers) {
  EXPECT_EXIT(
      {
        ::setenv("TESSARON_LOG", "warn", 1);
        ::setenv("NO_COLOR", "1", 1);
        capture_stdout();
        auto guard = init_logging(logs());
        info("tessaron_core::state", "not shown");
        warn("tessaron_core::state", "shown");
        guard.reset();
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "");

  const auto file = lines_of(file_text());
  ASSERT_EQ(file.size(), 1u) << file_text();
  EXPECT_TRUE(std::regex_match(file[0], std::regex(kStamp + "  WARN tessaron_core::state: shown")));
  const auto console = lines_of(console_text());
  ASSERT_EQ(console.size(), 1u) << console_text();
  // On the console the target is gone and no colour codes appear, since NO_COLOR is non-empty.
  EXPECT_TRUE(std::regex_match(console[0], std::regex(kStamp + "  WARN shown"))) << console[0];
}

TEST_F(InitLogging, RotatesAtStartAndAppendsAcrossRuns) {
  fs::create_directories(logs());
  write(logs() / "launcher.log", "");
  fs::resize_file(logs() / "launcher.log", kRotateThreshold + 1);
  // Only the first run finds the file over the threshold; the second appends its start line to the
  // new file, giving two lines.
  for (int run = 0; run < 2; ++run) {
    EXPECT_EXIT(
        {
          ::unsetenv("TESSARON_LOG");
          capture_stdout();
          auto guard = init_logging(logs());
          guard.reset();
          std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "");
  }
  EXPECT_EQ(fs::file_size(logs() / "launcher.previous.log"), kRotateThreshold + 1);
  const auto lines = lines_of(file_text());
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[1].find("launcher log started at"), std::string::npos);
}

TEST_F(InitLogging, FolderThatCannotBeCreatedMeansNoLogging) {
  write(dir_ / "not-a-folder", "x");
  // This runs in the test process itself: init_logging fails without installing anything, so even
  // error level stays disabled.
  EXPECT_FALSE(init_logging(dir_ / "not-a-folder" / "logs"));
  EXPECT_FALSE(enabled(Level::Error, kLibTarget));
}

TEST_F(InitLogging, LogFileThatCannotBeOpenedLeavesTheConsole) {
  fs::create_directories(logs() / "launcher.log");  // a folder where the file should be
  EXPECT_EXIT(
      {
        ::setenv("NO_COLOR", "1", 1);
        capture_stdout();
        auto guard = init_logging(logs());
        if (!guard) std::_Exit(2);
        warn(kLibTarget, "still on the console");
        guard.reset();
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  const auto console = lines_of(console_text());
  // The warning is the second console line, after the line written at start, so a log file that
  // cannot be opened does not stop the console layer.
  ASSERT_EQ(console.size(), 2u) << console_text();
  EXPECT_TRUE(console[1].ends_with(" WARN still on the console"));
}

TEST_F(InitLogging, PanicIsLoggedAndEndsWithCode101) {
  EXPECT_EXIT(
      {
        capture_stdout();
        auto guard = init_logging(logs());
        for (int i = 0; i < 1000; ++i) info(kLibTarget, "busy", num("i", i));
        panic("boom");
      },
      ::testing::ExitedWithCode(101), "");
  const auto lines = lines_of(file_text());
  // That is 1000 busy lines, the start line and the panic line, which carries the source file,
  // line and column of the panic call.
  ASSERT_EQ(lines.size(), 1002u);  // every queued line is written out before the exit
  EXPECT_TRUE(std::regex_match(
      lines.back(),
      std::regex(kStamp + R"( ERROR tessaron_lib: panic: .*log_file_test\.cpp:\d+:\d+: boom)")))
      << lines.back();
}

TEST_F(InitLogging, UncaughtExceptionIsAPanicWithoutStandardErrorOutput) {
  // An exception escaping a thread becomes a panic whose message is the nested chain joined with
  // ": ". The exit code is 101 and nothing reaches standard error.
  EXPECT_EXIT(
      {
        capture_stdout();
        auto guard = init_logging(logs());
        std::thread([] {
          try {
            throw std::runtime_error("disk gone");
          } catch (...) {
            std::throw_with_nested(std::runtime_error("save settings"));
          }
        }).join();
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(101), ::testing::IsEmpty());
  const auto lines = lines_of(file_text());
  ASSERT_FALSE(lines.empty());
  EXPECT_TRUE(std::regex_match(
      lines.back(),
      std::regex(kStamp +
                 " ERROR tessaron_lib: panic: uncaught exception: save settings: disk gone")))
      << lines.back();
}

}  // namespace
}  // namespace tessaron::core::log::detail
