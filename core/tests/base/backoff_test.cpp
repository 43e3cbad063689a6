/*
 * Tests backoff_ceiling and backoff_delay. The ceiling is the base doubled once per attempt after
 * the first and limited by the cap, and each delay is drawn at random between half the ceiling and
 * the ceiling.
 */
#include "tessaron/core/base/backoff.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <set>

namespace tessaron::core {
namespace {

using namespace std::chrono_literals;
using std::chrono::nanoseconds;

// One row: the attempt number, the base and the cap, with the expected ceiling.
struct Case {
  std::uint32_t attempt;
  nanoseconds base;
  nanoseconds cap;
  nanoseconds ceiling;
};

// Attempt 40 with a 1 ns base gives 65536 ns, the same as attempt 17, so doubling stops at 2^16
// even far below the one-hour cap. Attempt 0 counts as attempt 1.
TEST(BackoffDelay, LiesBetweenHalfTheCeilingAndTheCeiling) {
  const Case cases[] = {
      {0, 1s, 4s, 1s},        {1, 1s, 4s, 1s},       {2, 1s, 4s, 2s},      {3, 1s, 4s, 4s},
      {4, 1s, 4s, 4s},        {5, 1s, 15s, 15s},     {4, 1s, 15s, 8s},     {1, 5s, 120s, 5s},
      {6, 5s, 120s, 120s},    {100, 5s, 120s, 120s}, {2, 1500ms, 15s, 3s}, {17, 1ns, 1h, 65536ns},
      {40, 1ns, 1h, 65536ns}, {3, 0s, 4s, 0s},       {1, 3ns, 4s, 3ns},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "attempt " << c.attempt << " base " << c.base.count());
    EXPECT_EQ(backoff_ceiling(c.attempt, c.base, c.cap), c.ceiling);
    for (int i = 0; i < 200; ++i) {
      const nanoseconds d = backoff_delay(c.attempt, c.base, c.cap);
      // Half is taken by integer division, so a 3 ns ceiling allows 1 to 3 ns.
      EXPECT_GE(d, nanoseconds(c.ceiling.count() / 2));
      EXPECT_LE(d, c.ceiling);
    }
  }
}

// Four times this base is past the nanosecond range, so the ceiling falls back to the cap instead
// of overflowing.
TEST(BackoffDelay, ProductBeyondTheDurationRangeCountsAsTheCap) {
  const nanoseconds huge(std::numeric_limits<nanoseconds::rep>::max() / 2);
  EXPECT_EQ(backoff_ceiling(3, huge, 120s), 120s);
  const nanoseconds d = backoff_delay(3, huge, 120s);
  EXPECT_GE(d, 60s);
  EXPECT_LE(d, 120s);
}

TEST(BackoffDelay, ZeroBaseGivesZero) {
  EXPECT_EQ(backoff_delay(7, 0s, 15s), 0s);
}

// 50 draws at a 15 s ceiling must give more than 40 distinct values.
TEST(BackoffDelay, JitterIsDrawnAtRandom) {
  std::set<nanoseconds::rep> seen;
  for (int i = 0; i < 50; ++i) seen.insert(backoff_delay(5, 1s, 15s).count());
  EXPECT_GT(seen.size(), 40u);
}

}  // namespace
}  // namespace tessaron::core
