/*
 * Checks the dispatch layer. The main queue runs tasks in order on the main thread, never inside
 * the posting call. Delayed and repeating tasks can be cancelled. The global pool grows enough
 * threads for blocking tasks. mainSync waits for, or gives up on, the main thread, and
 * waitForGlobalQueue reports idleness. Main-queue work runs while waitUntil or spinFor pump this
 * thread.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <set>
#include <thread>

#include "platform/Dispatch.h"
#include "tests/support/EventLoop.h"
#include "tests/support/TestTiming.h"

using namespace platform;
using namespace testsupport;

TEST(DispatchTest, MainQueueRunsInOrderOnTheMainThreadNeverInline) {
  std::vector<int> order;
  bool inline_ = true;
  mainQueue().async([&] { order.push_back(1); });
  mainQueue().async([&] {
    EXPECT_TRUE(isMainThread());
    order.push_back(2);
  });
  // Read straight after posting: if either task had run inline, order would not be empty.
  inline_ = order.empty();
  EXPECT_TRUE(inline_) << "a posted task never runs inside the call that posted it";
  ASSERT_TRUE(waitUntil([&] { return order.size() == 2; }));
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

TEST(DispatchTest, DelayedTasksRunAfterTheirDelayUnlessCancelled) {
  std::atomic<int> ran{0};
  auto kept = mainQueue().after(Duration(0.02), [&] { ran += 1; });
  auto cancelled = mainQueue().after(Duration(0.01), [&] { ran += 10; });
  // The 0.01 s task is cancelled before it runs. After the 0.02 s task runs and the 50 ms spin
  // passes, ran stays 1.
  cancelled->cancel();
  EXPECT_EQ(ran, 0);
  ASSERT_TRUE(waitUntil([&] { return ran >= 1; }));
  spinFor(std::chrono::milliseconds(50));
  EXPECT_EQ(ran, 1);
}

TEST(DispatchTest, GlobalQueueRunsBlockingTasksConcurrently) {
  // 32 tasks that each wait for all the others: only a pool of at least 32
  // threads finishes them.
  constexpr int kTasks = 32;
  std::atomic<int> arrived{0};
  std::atomic<int> finished{0};
  std::mutex threadsMutex;
  std::set<std::thread::id> threads;
  for (int i = 0; i < kTasks; ++i) {
    globalQueue().async([&] {
      {
        std::lock_guard lock(threadsMutex);
        threads.insert(std::this_thread::get_id());
      }
      ++arrived;
      // The 20-second deadline bounds each task's wait so the test ends even if some tasks never
      // meet.
      auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      while (arrived < kTasks && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      ++finished;
    });
  }
  ASSERT_TRUE(waitUntil([&] { return finished == kTasks; }, std::chrono::seconds(30)));
  EXPECT_EQ(arrived, kTasks);
  std::lock_guard lock(threadsMutex);
  // No pool task may have run on the test's own thread.
  EXPECT_EQ(threads.count(std::this_thread::get_id()), 0u);
}

TEST(DispatchTest, MainSyncFromAPoolThreadWaitsForTheMainThread) {
  std::atomic<bool> ranOnMain{false};
  std::atomic<bool> done{false};
  globalQueue().async([&] {
    // Blocks the pool thread until the main thread runs the task, which happens while waitUntil
    // pumps events here.
    mainSync([&] { ranOnMain = isMainThread(); });
    done = true;
  });
  ASSERT_TRUE(waitUntil([&] { return done.load(); }));
  EXPECT_TRUE(ranOnMain);
  // On the main thread it runs at once.
  bool inlineRun = false;
  // Called on the main thread, the task runs before mainSync returns.
  mainSync([&] { inlineRun = true; });
  EXPECT_TRUE(inlineRun);
}

TEST(DispatchTest, MainSyncGivesUpOnAMainThreadThatNeverComes) {
  TestTiming::Installed timing;
  // The installed timing bounds mainSync's wait at 0.2 s.
  timing->setDelay("dispatch.mainSync", Duration(0.2));
  std::atomic<bool> ran{false};
  // The main thread (this one) runs no events while the pool thread waits.
  auto answer = std::async(std::launch::async, [&] { return mainSync([&] { ran = true; }); });
  // wait_for blocks this thread without running events, so the posted task cannot run and mainSync
  // must return false.
  ASSERT_EQ(answer.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_FALSE(answer.get());
  // Given up on, the task never runs later either.
  bool later = false;
  // Once this later task has run the loop has been pumped, yet ran stays false: the abandoned task
  // is never run.
  mainQueue().async([&] { later = true; });
  ASSERT_TRUE(waitUntil([&] { return later; }));
  EXPECT_FALSE(ran);
}

TEST(DispatchTest, RepeatingTimerStopsWhenCancelledFromItsTask) {
  int runs = 0;
  std::shared_ptr<DispatchTask> timer;
  // timer is assigned before the first run, since tasks never run inline, so the task can cancel
  // it on its third run.
  timer = mainTimer(Duration(0.005), [&] {
    if (++runs == 3) timer->cancel();
  });
  ASSERT_TRUE(waitUntil([&] { return runs >= 3; }));
  spinFor(std::chrono::milliseconds(40));
  EXPECT_EQ(runs, 3);
}

TEST(DispatchTest, GlobalTasksPostedBackToBackEachGetAThreadWhileTheFirstBlocks) {
  // Leave an idle thread behind, then post a blocking task and a quick one at once.
  std::atomic<bool> warmed{false};
  globalQueue().async([&] { warmed = true; });
  ASSERT_TRUE(waitUntil([&] { return warmed.load(); }));
  spinFor(std::chrono::milliseconds(20));
  // Each round blocks one task until release and still needs the quick task to get a thread within
  // 10 s.
  for (int round = 0; round < 20; ++round) {
    std::promise<void> release;
    auto released = release.get_future().share();
    std::atomic<bool> quick{false};
    globalQueue().async([released] { released.wait_for(std::chrono::seconds(30)); });
    globalQueue().async([&] { quick = true; });
    EXPECT_TRUE(waitUntil([&] { return quick.load(); }, std::chrono::milliseconds(10000)))
        << "round " << round;
    // Lets the blocked task end so rounds do not pile up waiting threads.
    release.set_value();
  }
}

TEST(DispatchTest, WaitingForTheGlobalQueueEndsOnceItsLastTaskHasRun) {
  // Waits first so tasks left by earlier tests do not count.
  ASSERT_TRUE(waitForGlobalQueue(Duration(30)));
  std::promise<void> release;
  auto released = release.get_future().share();
  std::atomic<bool> finished{false};
  globalQueue().async([released, &finished] {
    released.wait_for(std::chrono::seconds(30));
    finished = true;
  });
  // False while the blocked task has not returned.
  EXPECT_FALSE(waitForGlobalQueue(Duration(0.05))) << "a task still runs";
  release.set_value();
  EXPECT_TRUE(waitForGlobalQueue(Duration(30)));
  EXPECT_TRUE(finished.load()) << "idle only once the task has returned";
}
