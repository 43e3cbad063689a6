#include "ui_handoff.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <vector>

namespace tessaron::shell {
namespace {

using namespace std::chrono_literals;

// A UI thread that the test drives by hand: posted jobs queue up until the test runs them.
class FakeUiQueue {
 public:
  UiHandoff::Post poster() {
    return [this](std::function<void()> job) {
      std::lock_guard lock(mutex_);
      jobs_.push_back(std::move(job));
      posted_.notify_all();
    };
  }
  void wait_posted(std::size_t count) {
    std::unique_lock lock(mutex_);
    posted_.wait(lock, [&] { return jobs_.size() >= count; });
  }
  void run_all() {
    std::vector<std::function<void()>> jobs;
    {
      std::lock_guard lock(mutex_);
      jobs.swap(jobs_);
    }
    for (auto& job : jobs) job();
  }

 private:
  std::mutex mutex_;
  std::condition_variable posted_;
  std::vector<std::function<void()>> jobs_;
};

TEST(UiHandoff, AnswersWithTheResultOfTheUiThread) {
  UiHandoff handoff;
  FakeUiQueue ui;
  auto waiter =
      std::async(std::launch::async, [&] { return handoff.call(ui.poster(), [] { return 7; }); });
  ui.wait_posted(1);
  ui.run_all();
  ASSERT_EQ(waiter.wait_for(60s), std::future_status::ready);
  EXPECT_EQ(waiter.get(), 7);
}

TEST(UiHandoff, ClosingFailsAWaiterAtOnceAndTheLateJobDoesNothing) {
  UiHandoff handoff;
  FakeUiQueue ui;
  bool ran = false;
  auto waiter = std::async(std::launch::async, [&] {
    return handoff.call(ui.poster(), [&] {
      ran = true;
      return 7;
    });
  });
  ui.wait_posted(1);  // the worker waits on a UI thread that has stopped serving
  handoff.close();
  ASSERT_EQ(waiter.wait_for(60s), std::future_status::ready) << "the waiter was left hanging";
  EXPECT_EQ(waiter.get(), std::nullopt);
  ui.run_all();  // the shell's destructor pumps what was left
  EXPECT_FALSE(ran);

  int posted = 0;
  const auto counting = [&](std::function<void()>) { ++posted; };
  EXPECT_EQ(handoff.call(counting, [] { return 1; }), std::nullopt);
  EXPECT_EQ(posted, 0) << "after the close nothing is handed over";
}

}  // namespace
}  // namespace tessaron::shell
