/*
 * Tests for the game-output log. classify_game_line picks a level from a bracketed tag or a crash
 * marker near the start of a line. GameLog keeps each appended line with a per-session sequence
 * number, stream and level, in a ring bounded by both a line count and a byte total.
 * reset_game_log starts a new numbered session and clears the lines, the counters and the
 * inherited levels. Readers see the ring through tail_lines, tail_text, snapshots and
 * take_unflushed_lines. The JSON writers are checked for key order and then byte for byte against
 * nlohmann::ordered_json.
 */
#include "tessaron/core/gamelog/game_log.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tessaron/core/base/json_writer.hpp"
#include "tessaron/core/base/utf8.hpp"
#include "tessaron/core/gamelog/game_watch.hpp"

namespace tessaron::core {
namespace {

using namespace std::string_literals;

// A tag counts only if it ends within the line's first 200 bytes, cut back to a character
// boundary. The earliest tag wins over later tags and over a crash marker. Tags match only in
// upper case, and crash markers count only at the very start of the line.
TEST(ClassifyGameLine, TagsAndCrashMarkers) {
  struct Case {
    std::string text;
    std::optional<LogLevel> level;
  };
  const std::string filler(190, 'x');
  // Worked head limits: 193 'z' plus "[INFO]" fill bytes 0 to 198, so the tag is seen even though
  // ж then crosses byte 200. With 195 'z', the same tag would end at byte 201 and is not seen.
  const std::vector<Case> cases = {
      {"[12:00:00] [main/INFO]: Loading", LogLevel::Info},
      {"anywhere in the head /INFO]", LogLevel::Info},
      {"[Render thread/WARN]: then [ERROR]", LogLevel::Warn},
      {"[ERROR] then /WARN]", LogLevel::Error},
      {"[WARNING] disk", LogLevel::Warn},
      {"[FINER] x", LogLevel::Debug},
      {"[STDERR] x", LogLevel::Warn},
      {"[SEVERE] x", LogLevel::Error},
      {"[info] lower case", std::nullopt},
      {filler + "[ERROR]", LogLevel::Error},   // ends at byte 197
      {filler + "1234[ERROR]", std::nullopt},  // begins inside, ends after byte 200
      {std::string(300, 'y') + "[ERROR]", std::nullopt},
      // A two-byte character across byte 200 ends the head before it.
      {std::string(193, 'z') + "[INFO]ж", LogLevel::Info},
      {std::string(195, 'z') + "[INFO]", std::nullopt},
      {"Exception in thread \"main\" java.lang.Error", LogLevel::Error},
      {"Error: Could not find or load main class", LogLevel::Error},
      {"Error:no blank", std::nullopt},
      {"Error occurred during initialization of VM", LogLevel::Error},
      {"---- Minecraft Crash Report ----", LogLevel::Error},
      {"#@!@# Game crashed! Crash report saved", LogLevel::Error},
      {" Exception in thread \"main\"", std::nullopt},
      {"Exception in thread \"main\" [main/INFO]", LogLevel::Info},  // a tag comes first
  };
  for (const auto& c : cases) {
    EXPECT_EQ(classify_game_line(c.text), c.level) << c.text;
  }
}

// An untagged line takes the last level seen on its own stream, starting from Info on Out and Warn
// on Err. Here "\tat" and the empty Out line inherit Error from the exception line, while "err
// continues" stays Warn because Err never saw the exception.
TEST(GameLog, InheritsLevelsPerStream) {
  GameLog log;
  EXPECT_EQ(log.reset_game_log("alpha"), 1u);
  log.append_game_line(OutputStream::Out, "first untagged");
  log.append_game_line(OutputStream::Err, "first on err");
  log.append_game_line(OutputStream::Out, "Exception in thread \"main\" java.lang.Oops");
  log.append_game_line(OutputStream::Out, "\tat a.b.C.method(C.java:1)");
  log.append_game_line(OutputStream::Err, "err continues");
  log.append_game_line(OutputStream::Out, "");
  log.append_game_line(OutputStream::Out, "[main/DEBUG] back");
  log.append_game_line(OutputStream::Out, "follows debug");
  const std::vector<LogLevel> expected = {LogLevel::Info,  LogLevel::Warn, LogLevel::Error,
                                          LogLevel::Error, LogLevel::Warn, LogLevel::Error,
                                          LogLevel::Debug, LogLevel::Debug};
  const auto lines = log.tail_lines(100);
  ASSERT_EQ(lines.size(), expected.size());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(lines[i].level, expected[i]) << lines[i].text;
    // Sequence numbers start at 0 in each session and rise by one per appended line.
    EXPECT_EQ(lines[i].seq, i);
  }
  // text_bytes counts only the texts, with no line ends, so it equals the plain sum of their
  // sizes.
  EXPECT_EQ(log.text_bytes(), [&] {
    std::uint64_t sum = 0;
    for (const auto& l : lines) sum += l.text.size();
    return sum;
  }());

  // A new session starts over: counters, levels and lines.
  EXPECT_EQ(log.reset_game_log("beta"), 2u);
  log.append_game_line(OutputStream::Err, "untagged");
  // After the reset, seq restarts at 0 and Err is back to its starting level of Warn.
  EXPECT_EQ(log.tail_lines(5),
            (std::vector<LogLine>{{"untagged", 0, OutputStream::Err, LogLevel::Warn}}));
  EXPECT_EQ(log.build(), "beta");
  EXPECT_EQ(log.status(), GameStatus::running());
  EXPECT_EQ(log.text_bytes(), 8u);
}

// Filling the ring to kGameLogLineLimit drops nothing. The next line evicts seq 0, so the oldest
// held line is seq 1, and the text bytes lose one "x" and gain four for "last".
TEST(GameLog, LineLimitDropsTheOldest) {
  GameLog log;
  log.reset_game_log("b");
  for (std::uint64_t i = 0; i < kGameLogLineLimit; ++i)
    log.append_game_line(OutputStream::Out, "x");
  EXPECT_EQ(log.dropped(), 0u);
  // This take moves the unflushed mark past every line, so the later take returns only "last".
  EXPECT_EQ(log.take_unflushed_lines().size(), kGameLogLineLimit);
  log.append_game_line(OutputStream::Out, "last");
  EXPECT_EQ(log.dropped(), 1u);
  EXPECT_EQ(log.line_count(), kGameLogLineLimit);
  EXPECT_EQ(log.tail_lines(kGameLogLineLimit).front().seq, 1u);
  EXPECT_EQ(log.text_bytes(), kGameLogLineLimit - 1 + 4);
  const auto fresh = log.take_unflushed_lines();
  ASSERT_EQ(fresh.size(), 1u);
  EXPECT_EQ(fresh[0].text, "last");
  EXPECT_TRUE(log.take_unflushed_lines().empty());
}

// Sixteen lines of 1 MiB total exactly kGameLogTextLimit, which is still allowed. A single extra
// byte goes over the limit and evicts the oldest 1 MiB line.
TEST(GameLog, TextLimitDropsTheOldest) {
  GameLog log;
  log.reset_game_log("b");
  const std::string mib(1 << 20, 'm');
  for (int i = 0; i < 16; ++i) log.append_game_line(OutputStream::Out, mib);
  EXPECT_EQ(log.text_bytes(), kGameLogTextLimit);
  EXPECT_EQ(log.dropped(), 0u);
  log.append_game_line(OutputStream::Out, "1");  // 16 MiB + 1
  EXPECT_EQ(log.dropped(), 1u);
  EXPECT_EQ(log.text_bytes(), kGameLogTextLimit - mib.size() + 1);
  EXPECT_EQ(log.tail_lines(100).front().seq, 1u);
}

// Worked rows: the second row appends 60,000 + 1 + 60,000 = 120,001 lines and holds 50,000 lines
// of 100 bytes, so 70,001 are dropped and 5,000,000 bytes remain. The third row holds only the 100
// short lines, so both oversized lines are gone.
TEST(GameLog, ALineOverTheTextLimitLeavesTheRingsCountsRight) {
  struct Run {
    std::size_t bytes;  // of each line
    std::size_t lines;
  };
  struct Case {
    std::vector<Run> runs;
    std::size_t held;
    std::uint64_t dropped;
    std::uint64_t text_bytes;
  };
  const std::size_t over = kGameLogTextLimit + 1;
  const std::vector<Case> cases = {
      // Into an empty ring, then more than a ring's worth of lines.
      {{{over, 1}, {1, kGameLogLineLimit + 2'000}}, kGameLogLineLimit, 2'001, kGameLogLineLimit},
      // Into a ring that went round and gave blocks back to the pool, old texts and all.
      {{{100, 60'000}, {over, 1}, {100, 60'000}}, kGameLogLineLimit, 70'001, 5'000'000},
      {{{over, 2}, {10, 100}}, 100, 2, 1'000},
      // A line of the limit itself is held, until the next one comes.
      {{{kGameLogTextLimit, 1}, {1, 3}}, 3, 1, 3},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    GameLog log;
    log.reset_game_log("b");
    std::uint64_t appended = 0;
    for (const Run& run : c.runs) {
      for (std::size_t n = 0; n < run.lines; ++n) {
        std::string text(run.bytes, 'x');
        log.append_game_line_reusing(OutputStream::Out, text);
        ++appended;
      }
    }
    EXPECT_EQ(log.line_count(), c.held) << "row " << i;
    EXPECT_EQ(log.dropped(), c.dropped) << "row " << i;
    EXPECT_EQ(log.text_bytes(), c.text_bytes) << "row " << i;
    // next_seq counts every append, dropped lines included, so it matches the number of calls.
    EXPECT_EQ(log.next_seq(), appended) << "row " << i;
    // What the ring hands out agrees with its counts: the newest lines, consecutive.
    const auto snapshot = log.game_log_snapshot();
    ASSERT_EQ(snapshot.lines.size(), c.held) << "row " << i;
    // The held lines begin at a seq equal to the dropped count and run without gaps.
    std::uint64_t seq = c.dropped;
    std::uint64_t text = 0;
    for (const auto& line : snapshot.lines) {
      ASSERT_EQ(line.seq, seq++) << "row " << i;
      text += line.text.size();
    }
    EXPECT_EQ(text, c.text_bytes) << "row " << i;
    EXPECT_EQ(log.take_unflushed_lines().size(), c.held) << "row " << i;
    EXPECT_EQ(log.tail_lines(c.held + 1).size(), c.held) << "row " << i;
  }
}

// Seq 0 is taken, then 50,010 more lines arrive. That makes 50,011 in all, with 11 dropped, so the
// take starts at the oldest held line, seq 11, instead of at the stale mark of 1.
TEST(GameLog, TakeUnflushedAfterDropsReturnsEveryHeldLine) {
  GameLog log;
  log.reset_game_log("b");
  log.append_game_line(OutputStream::Out, "a");
  EXPECT_EQ(log.take_unflushed_lines().size(), 1u);
  for (std::uint64_t i = 0; i < kGameLogLineLimit + 10; ++i) {
    log.append_game_line(OutputStream::Out, "y");
  }
  // More lines were dropped than were ever taken: the mark lies before the oldest held line.
  const auto taken = log.take_unflushed_lines();
  EXPECT_EQ(taken.size(), kGameLogLineLimit);
  EXPECT_EQ(taken.front().seq, 11u);
  EXPECT_TRUE(log.take_unflushed_lines().empty());
}

// tail_lines(n) returns the newest n lines, oldest first, capped at what is held.
TEST(GameLog, TailsAtTheirEdges) {
  GameLog log;
  log.reset_game_log("b");
  EXPECT_TRUE(log.tail_lines(3).empty());
  EXPECT_EQ(log.tail_text(100), "");
  for (const char* t : {"one", "two", "three"}) log.append_game_line(OutputStream::Out, t);
  EXPECT_TRUE(log.tail_lines(0).empty());
  EXPECT_EQ(log.tail_lines(2).front().text, "two");
  EXPECT_EQ(log.tail_lines(99).size(), 3u);
  struct Case {
    std::uint64_t budget;
    std::string text;
  };
  // "three" costs 6, "two" 4, "one" 4.
  const std::vector<Case> cases = {{0, ""},
                                   {5, ""},
                                   {6, "three"},
                                   {9, "three"},
                                   {10, "two\nthree"},
                                   {13, "two\nthree"},
                                   {14, "one\ntwo\nthree"},
                                   {1000, "one\ntwo\nthree"}};
  // tail_text charges each line its bytes plus one for a line feed, and returns only whole newest
  // lines that fit, joined by "\n". A budget of 13 holds "three" (6) and "two" (4), but "one"
  // would need 14.
  for (const auto& c : cases) EXPECT_EQ(log.tail_text(c.budget), c.text) << c.budget;
}

// Before any reset, the log is session 0 with an empty build and an idle status.
TEST(GameLog, JsonFormsKeepTheirKeyOrder) {
  GameLog log;
  EXPECT_EQ(serialize_game_log_snapshot(log.game_log_snapshot()).dump(),
            R"({"session":0,"build":"","status":{"state":"idle"},"dropped":0,"limit":50000,)"
            R"("textLimit":16777216,"lines":[]})");
  log.reset_game_log("alpha");
  log.append_game_line(OutputStream::Err, "[x/ERROR] boom");
  EXPECT_EQ(serialize_game_log_snapshot(log.game_log_snapshot()).dump(),
            R"({"session":1,"build":"alpha","status":{"state":"running"},"dropped":0,)"
            R"("limit":50000,"textLimit":16777216,"lines":[{"seq":0,"stream":"err",)"
            R"("level":"error","text":"[x/ERROR] boom"}]})");
  EXPECT_EQ(serialize_game_status(GameStatus::exited(-1, true)).dump(),
            R"({"state":"exited","code":-1,"stopped":true})");
}

TEST(GameLog, TakenLinesStayAsTheyWereWhileTheRingMovesOn) {
  GameLog log;
  log.reset_game_log("b");
  std::uint64_t expected_seq = 0;
  // The batch sizes add up to 4,032 lines. Each batch is kept and re-read only after the ring has
  // been overwritten.
  std::vector<LogLines> batches;
  // Batches of uneven sizes across the ring's blocks, each checked again at the end.
  for (const std::size_t count : {1u, 1023u, 1u, 2u, 3000u, 0u, 5u}) {
    for (std::size_t i = 0; i < count; ++i) {
      log.append_game_line(OutputStream::Out, "line " + std::to_string(log.next_seq()));
    }
    // Each take returns exactly the lines appended since the previous take, including an empty
    // batch for the count of 0.
    batches.push_back(log.take_unflushed_lines());
    ASSERT_EQ(batches.back().size(), count);
  }
  const auto snapshot = log.game_log_snapshot();
  // The ring goes round more than once: every line above is dropped.
  for (std::uint64_t i = 0; i < kGameLogLineLimit + 2'000; ++i) {
    log.append_game_line(OutputStream::Err, "later");
  }
  for (const auto& batch : batches) {
    for (const auto& line : batch) {
      ASSERT_EQ(line.seq, expected_seq);
      ASSERT_EQ(line.text, "line " + std::to_string(expected_seq));
      ++expected_seq;
    }
  }
  EXPECT_EQ(snapshot.lines.size(), expected_seq);
  EXPECT_EQ(snapshot.lines[expected_seq - 1].text, "line " + std::to_string(expected_seq - 1));

  // What the ring holds now: the newest lines, consecutive, and a batch of exactly those new.
  const auto now = log.game_log_snapshot();
  EXPECT_EQ(now.lines.size(), kGameLogLineLimit);
  EXPECT_EQ(now.lines.front().seq, now.dropped);
  std::uint64_t seq = now.dropped;
  for (const auto& line : now.lines) ASSERT_EQ(line.seq, seq++);
  EXPECT_EQ(seq, log.next_seq());
  // No take happened during the later appends, and the mark lies before the oldest held line, so
  // the take returns the full ring.
  EXPECT_EQ(log.take_unflushed_lines().size(), kGameLogLineLimit);
  EXPECT_EQ(log.tail_lines(2).front().seq, log.next_seq() - 2);
}

TEST(GameLog, DirectJsonIsTheLibrarysTextByteForByte) {
  const std::vector<std::string> texts = {
      "",
      "plain [main/INFO]: text",
      "quotes \" and \\ backslashes \\\" / slash",
      "controls \x01\b\t\n\f\r\x1F\x7F and a NUL \0 inside"s,
      "Игрок Стив § ünïcödé € 日本語",
      "astral \xF0\x9F\x98\x80 and U+FFFF \xEF\xBF\xBF, U+FFFD \xEF\xBF\xBD",
      "\\u0041 looks escaped, \\n too",
      // Malformed: a lone continuation, overlong forms, a surrogate, past U+10FFFF, cut short.
      "a\x80 b \xC0\xAF \xE0\x80\x80 \xED\xA0\x80 \xF4\x90\x80\x80 \xF5 \xFF",
      "broken \xE2\x82( and \xF0\x9F\x98",
      "cut at the end \xE2\x82",
  };
  GameLog log;
  // A quote and non-ASCII characters in the build name exercise escaping in the build field as
  // well.
  log.reset_game_log("b\"uild «ж»");
  for (std::size_t i = 0; i < texts.size(); ++i) {
    // Alternating streams puts both "out" and "err" into the serialized lines.
    log.append_game_line(i % 2 ? OutputStream::Err : OutputStream::Out, texts[i]);
  }
  const auto library = [](const nlohmann::ordered_json& json) {
    return json.dump(-1, ' ', true, nlohmann::ordered_json::error_handler_t::replace);
  };
  for (const auto& text : texts) {
    std::string ours;
    append_json_string(ours, text);
    EXPECT_EQ(ours, library(nlohmann::ordered_json(text))) << text;
    // The other form leaves characters past ASCII as they stand, as the library does for UTF-8.
    if (!utf8::is_valid(text)) continue;
    std::string utf8_form;
    append_json_string(utf8_form, text, JsonText::Utf8);
    // Only valid UTF-8 reaches this comparison, because nlohmann's default strict error handler
    // throws on invalid bytes.
    EXPECT_EQ(utf8_form, nlohmann::ordered_json(text).dump()) << text;
  }
  const auto snapshot = log.game_log_snapshot();
  EXPECT_EQ(game_log_snapshot_json(snapshot), library(serialize_game_log_snapshot(snapshot)));
  // The event wraps every line appended since the last take, under session 7.
  const GameLogEvent event{7, log.take_unflushed_lines()};
  EXPECT_EQ(game_log_event_json(event), library(serialize_game_log_event(event)));
  // An exited status adds code and stopped keys, which the direct writer must order as the library
  // does.
  log.set_status(GameStatus::exited(-1, true));
  EXPECT_EQ(game_log_snapshot_json(log.game_log_snapshot()),
            library(serialize_game_log_snapshot(log.game_log_snapshot())));
  // A fresh log gives the idle, empty snapshot, which is checked as well.
  EXPECT_EQ(game_log_snapshot_json(GameLog().game_log_snapshot()),
            library(serialize_game_log_snapshot(GameLog().game_log_snapshot())));
}

}  // namespace
}  // namespace tessaron::core
