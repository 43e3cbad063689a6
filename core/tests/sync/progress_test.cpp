/*
 * Tests SyncProgress against a clock the test steps by hand: when snapshots are sent or held back,
 * and how lowering a file's byte count is taken off. They also check the JSON that
 * serialize_sync_event and serialize_failure produce. Stepped wires a progress with 3 files and
 * 1000 bytes in total to a list of sent snapshots.
 */
#include "tessaron/core/sync/progress.hpp"

#include <gtest/gtest.h>

namespace tessaron::core {
namespace {

using namespace std::chrono_literals;

struct Stepped {
  std::chrono::steady_clock::time_point now{};
  std::vector<ProgressSnapshot> sent;
  SyncProgress progress;
  Stepped(std::uint64_t bytes_done = 0)
      : progress([this](const ProgressSnapshot& s) { sent.push_back(s); }, 3, 1000, bytes_done) {
    progress.set_clock_for_test([this] { return now; });
  }
};

TEST(SyncProgress, ThrottlesToOneEventPer100ms) {
  Stepped s;
  s.progress.emit(true);
  // After the forced event, ten adds 5 ms apart (50 ms in all) send nothing.
  for (int i = 0; i < 10; ++i) {
    s.now += 5ms;
    s.progress.add_bytes(10);
  }
  EXPECT_EQ(s.sent.size(), 1u);
  s.now += 60ms;  // 110 ms after the forced one
  s.progress.add_bytes(1);
  ASSERT_EQ(s.sent.size(), 2u);
  // The 10 × 10 + 1 bytes added so far.
  EXPECT_EQ(s.sent.back().bytes_done, 101u);
  // A forced one goes at once and restarts the window.
  s.progress.emit(true);
  // At 99 ms the window is still shut; at exactly 100 ms the next call sends.
  s.now += 99ms;
  s.progress.file_done();
  EXPECT_EQ(s.sent.size(), 3u);
  s.now += 1ms;
  s.progress.file_done();
  ASSERT_EQ(s.sent.size(), 4u);
  EXPECT_EQ(s.sent.back().files_done, 2u);
  EXPECT_EQ(s.sent.back().stage, SyncStage::Downloading);
}

TEST(SyncProgress, LoweringTakesBytesOffQuietlyAndEventsNeverRunBackwards) {
  Stepped s(500);
  std::uint64_t counted = 300;
  s.progress.emit(true);
  // Lowering the file's 300 bytes to 0 takes 300 off the 500 done, without an event.
  s.progress.set_file_bytes(counted, 0);  // a restart
  EXPECT_EQ(counted, 0u);
  EXPECT_EQ(s.progress.bytes_done(), 200u);
  EXPECT_EQ(s.sent.size(), 1u);
  std::uint64_t other = 900;
  // Taking 900 from 200 stops at 0 rather than wrapping.
  s.progress.set_file_bytes(other, 0);  // stops at 0
  EXPECT_EQ(s.progress.bytes_done(), 0u);
  s.now += 200ms;
  s.progress.set_file_bytes(counted, 100);  // a rise emits
  ASSERT_EQ(s.sent.size(), 2u);
  EXPECT_EQ(s.progress.bytes_done(), 100u);
  // The sent value stays at the highest one already reported (500) while the true count is 100.
  EXPECT_EQ(s.sent.back().bytes_done, 500u);  // the page's bar holds until it is passed
}

TEST(SyncProgress, CurrentPathTravelsWithTheNextEvent) {
  Stepped s;
  s.progress.set_current_path("mods/a.jar");
  EXPECT_TRUE(s.sent.empty());
  s.progress.emit(false);
  ASSERT_EQ(s.sent.size(), 1u);
  EXPECT_EQ(s.sent[0].current_path, "mods/a.jar");
}

TEST(SyncEvents, Json) {
  EXPECT_EQ(serialize_sync_event(SyncStarted{}), R"({"event":"started"})");
  ProgressSnapshot p{std::nullopt, 1, 2, 3, 4, SyncStage::Planning};
  EXPECT_EQ(serialize_sync_event(p),
            R"({"event":"progress","data":{"stage":"planning","filesDone":1,"filesTotal":2,)"
            R"("bytesDone":3,"bytesTotal":4,"currentPath":null}})");
  p.current_path = "a/\"b\"";
  p.stage = SyncStage::Done;
  EXPECT_EQ(serialize_sync_event(p),
            R"({"event":"progress","data":{"stage":"done","filesDone":1,"filesTotal":2,)"
            R"("bytesDone":3,"bytesTotal":4,"currentPath":"a/\"b\""}})");
  EXPECT_EQ(serialize_sync_event(SyncFinished{5, 6, 7}),
            R"({"event":"finished","data":{"downloaded":5,"skipped":6,"pruned":7}})");
  EXPECT_EQ(serialize_sync_event(SyncFailed{"нет"}),
            R"({"event":"failed","data":{"message":"нет"}})");
  EXPECT_EQ(serialize_failure({"x", true}), R"({"message":"x","retry":true})");
}

}  // namespace
}  // namespace tessaron::core
