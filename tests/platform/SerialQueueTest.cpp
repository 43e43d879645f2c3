// The serial queue: tasks in the order given, one at a time, off the caller's
// thread, with separate queues running side by side.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/SerialQueue.h"
#include "tests/support/EventLoop.h"

using namespace std::chrono_literals;
using platform::SerialQueue;
using testsupport::waitUntil;

TEST(SerialQueueTest, RunsTasksOneAtATimeInTheOrderGivenOffTheCallersThread) {
  auto queue = SerialQueue::make();
  std::mutex mutex;
  std::vector<int> order;
  std::atomic<int> running{0};
  std::atomic<int> overlaps{0};
  std::atomic<bool> onCaller{false};
  const auto caller = std::this_thread::get_id();
  constexpr int kTasks = 200;
  for (int i = 0; i < kTasks; ++i) {
    queue->async([&, i] {
      if (running.fetch_add(1) != 0) overlaps += 1;
      if (std::this_thread::get_id() == caller) onCaller = true;
      // Some tasks block for a moment, as a device command does.
      if (i % 50 == 0) std::this_thread::sleep_for(5ms);
      {
        std::lock_guard lock(mutex);
        order.push_back(i);
      }
      running -= 1;
    });
  }
  ASSERT_TRUE(waitUntil(
      [&] {
        std::lock_guard lock(mutex);
        return order.size() == size_t(kTasks);
      },
      30000ms));
  std::vector<int> expected(kTasks);
  for (int i = 0; i < kTasks; ++i) expected[size_t(i)] = i;
  EXPECT_EQ(order, expected);
  EXPECT_EQ(overlaps.load(), 0);
  EXPECT_FALSE(onCaller.load());
}

TEST(SerialQueueTest, ABlockedQueueDoesNotHoldBackAnother) {
  auto slow = SerialQueue::make();
  auto quick = SerialQueue::make();
  std::promise<void> release;
  auto released = release.get_future().share();
  std::atomic<bool> slowDone{false}, quickDone{false};
  slow->async([released] { released.wait_for(30s); });
  slow->async([&] { slowDone = true; });
  quick->async([&] { quickDone = true; });
  EXPECT_TRUE(waitUntil([&] { return quickDone.load(); }, 30000ms));
  EXPECT_FALSE(slowDone.load());
  release.set_value();
  EXPECT_TRUE(waitUntil([&] { return slowDone.load(); }, 30000ms));
}

TEST(SerialQueueTest, TasksGivenFromSeveralThreadsAllRunAndAQueueLetGoOfFinishesItsWork) {
  std::atomic<int> ran{0};
  {
    auto queue = SerialQueue::make();
    std::vector<std::thread> givers;
    for (int t = 0; t < 4; ++t) {
      givers.emplace_back([queue, &ran] {
        for (int i = 0; i < 50; ++i) queue->async([&ran] { ran += 1; });
      });
    }
    for (auto& giver : givers) giver.join();
  }
  EXPECT_TRUE(waitUntil([&] { return ran.load() == 200; }, 30000ms));
}

TEST(SerialQueueTest, ADelayedTaskRunsBehindTheQueueUnlessCancelled) {
  auto queue = SerialQueue::make();
  std::atomic<int> ran{0};
  auto kept = queue->after(platform::Duration(0.02), [&] { ran += 1; });
  auto cancelled = queue->after(platform::Duration(0.01), [&] { ran += 10; });
  cancelled->cancel();
  ASSERT_TRUE(waitUntil([&] { return ran.load() >= 1; }, 30000ms));
  testsupport::spinFor(50ms);
  EXPECT_EQ(ran.load(), 1);
}
