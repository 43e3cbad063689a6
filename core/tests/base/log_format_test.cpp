/*
 * Checks the pure text helpers of the logging layer against one fixed instant. It covers the
 * timestamp text, the line shapes of the file and console layers, how each field kind is written,
 * the ANSI colour codes, and the switch that turns console colour on or off. Every expectation is
 * an exact string, so any change to spacing, quoting or escape codes shows up here.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "tessaron/core/base/log.hpp"
#include "tessaron/core/base/log_detail.hpp"

namespace tessaron::core::log::detail {
namespace {

using namespace std::chrono;

// The 789 ns below the microsecond are dropped, not rounded: .123456789 s is written as .123456,
// whereas rounding would give .123457.
const system_clock::time_point kWhen =
    sys_days{2026y / 12 / 14} + 15h + 18min + 10s + 123456us + 789ns;

TEST(LogFormat, TimestampIsUtcWithMicroseconds) {
  EXPECT_EQ(format_timestamp(kWhen), "2026-12-14T15:18:10.123456Z");
  // Six microseconds come out as .000006, and one-digit month, day and time fields get a leading
  // zero, so every part has a fixed width.
  EXPECT_EQ(format_timestamp(sys_days{2027y / 1 / 2} + 3h + 4min + 5s + 6us),
            "2027-01-02T03:04:05.000006Z");
}

TEST(LogFormat, FileLineCarriesTargetAndFields) {
  const Field fields[] = {text("version", "2.0.4")};
  // The file layer writes timestamp, level, target with a colon, message, then space-separated
  // name=value fields, with text values in double quotes.
  EXPECT_EQ(format_line(Layer::File, false, kWhen, Level::Info, "tessaron_lib",
                        "Tessaron launcher starting", fields),
            "2026-12-14T15:18:10.123456Z  INFO tessaron_lib: Tessaron launcher starting "
            "version=\"2.0.4\"");
}

// Each level is padded on the left to five characters, so INFO and WARN lines show two spaces
// after the timestamp.
TEST(LogFormat, LevelsAreRightAlignedInFiveColumns) {
  const std::pair<Level, std::string> cases[] = {
      {Level::Error, "ERROR"}, {Level::Warn, " WARN"},  {Level::Info, " INFO"},
      {Level::Debug, "DEBUG"}, {Level::Trace, "TRACE"},
  };
  for (const auto& [level, shown] : cases) {
    EXPECT_EQ(format_line(Layer::File, false, kWhen, level, "t", "m", {}),
              "2026-12-14T15:18:10.123456Z " + shown + " t: m");
  }
}

// Text values are quoted, with inner quotes and newlines escaped. Display and path values are
// written bare, even with spaces. Numbers take their shortest form and flags are written as true
// or false.
TEST(LogFormat, FieldKindsAreWrittenAsTheyShould) {
  const Field fields[] = {
      text("name", "a \"quoted\"\nline"),
      display("error", "io: No such file or directory (os error 2)"),
      path("file", "/tmp/x y/launcher.log"),
      num("count", 42),
      num("ratio", 0.25),
      num("delta", -7),
      flag("ok", true),
  };
  EXPECT_EQ(
      format_line(Layer::File, false, kWhen, Level::Warn, "tessaron_core::sync", "done", fields),
      "2026-12-14T15:18:10.123456Z  WARN tessaron_core::sync: done "
      "name=\"a \\\"quoted\\\"\\nline\" error=io: No such file or directory (os error 2) "
      "file=/tmp/x y/launcher.log count=42 ratio=0.25 delta=-7 ok=true");
}

TEST(LogFormat, ConsoleLineHasNoTarget) {
  const Field fields[] = {num("n", 1)};
  // On the console layer the target and its colon are left out, and the message follows the level
  // directly.
  EXPECT_EQ(format_line(Layer::Console, false, kWhen, Level::Info, "tessaron_lib", "hello", fields),
            "2026-12-14T15:18:10.123456Z  INFO hello n=1");
}

TEST(LogFormat, ConsoleColoursOnlyWhenAskedAndFileNever) {
  const Field fields[] = {num("n", 1)};
  const std::string coloured =
      format_line(Layer::Console, true, kWhen, Level::Error, "tessaron_lib", "boom", fields);
  // The timestamp is dim (2), the error level red (31) and field names italic (3), each closed by
  // a reset (0m). The = and the value stay uncoloured.
  EXPECT_EQ(coloured,
            "\x1b[2m2026-12-14T15:18:10.123456Z\x1b[0m \x1b[31mERROR\x1b[0m boom "
            "\x1b[3mn\x1b[0m=1");
  const std::string file =
      format_line(Layer::File, true, kWhen, Level::Error, "tessaron_lib", "boom", fields);
  // The file layer takes the same true colour flag but writes no escape byte at all.
  EXPECT_EQ(file.find('\x1b'), std::string::npos);
}

TEST(LogFormat, NoColorDecidesByNonEmptyValue) {
  // A null or empty value keeps colour on. Any non-empty value turns it off, even "0".
  EXPECT_TRUE(console_colour(nullptr));
  EXPECT_TRUE(console_colour(""));
  EXPECT_FALSE(console_colour("1"));
  EXPECT_FALSE(console_colour("0"));
}

}  // namespace
}  // namespace tessaron::core::log::detail
