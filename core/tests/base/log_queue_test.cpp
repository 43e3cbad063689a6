#include <gtest/gtest.h>

#include <thread>

#include "tessaron/core/base/log_detail.hpp"

namespace tessaron::core::log::detail {
namespace {

TEST(LineQueue, FullQueueDropsNewLinesWithoutWaiting) {
  // Nobody takes lines here: a push that waited for room would never return.
  LineQueue queue;
  for (std::size_t i = 0; i < kQueueCapacity; ++i) {
    ASSERT_TRUE(queue.try_push("line " + std::to_string(i)));
  }
  EXPECT_FALSE(queue.try_push("one too many"));
  EXPECT_EQ(queue.size(), kQueueCapacity);

  std::vector<std::string> taken;
  ASSERT_TRUE(queue.wait_pop_all(taken));
  ASSERT_EQ(taken.size(), kQueueCapacity);
  EXPECT_EQ(taken.front(), "line 0");
  EXPECT_EQ(taken.back(), "line 127999");  // the old lines stay, the new one went
  EXPECT_TRUE(queue.try_push("room again"));
}

TEST(LineQueue, WriterTakesLinesInOrderAndStopsWhenClosed) {
  LineQueue queue(4);
  std::vector<std::string> written;
  std::thread writer([&] {
    std::vector<std::string> batch;
    while (queue.wait_pop_all(batch)) written.insert(written.end(), batch.begin(), batch.end());
  });
  std::size_t accepted = 0;
  std::vector<std::string> expected;
  for (int i = 0; i < 1000; ++i) {
    if (queue.try_push(std::to_string(i))) {
      ++accepted;
      expected.push_back(std::to_string(i));
    }
  }
  queue.close();
  writer.join();
  EXPECT_EQ(written, expected);  // whatever was accepted is written, in order
  EXPECT_GE(accepted, 4u);
  EXPECT_FALSE(queue.try_push("after close"));
}

}  // namespace
}  // namespace tessaron::core::log::detail
