#include "ui/kit/GuiThread.h"

#include <gtest/gtest.h>

#include <QWidget>
#include <atomic>
#include <thread>
#include <vector>

#include "tests/support/EventLoop.h"

using namespace testsupport;

TEST(GuiThread, WorkFromAnotherThreadRunsOnTheGuiThreadAndNotForAClosedWidget) {
  auto alive = std::make_unique<QWidget>();
  auto doomed = std::make_unique<QWidget>();
  std::atomic<bool> ranOnGui{false};
  std::atomic<bool> ranForDoomed{false};
  std::thread worker([&] {
    EXPECT_FALSE(ui::isGuiThread());
    ui::onGuiThread(alive.get(), [&] { ranOnGui = ui::isGuiThread(); });
    ui::onGuiThread(doomed.get(), [&] { ranForDoomed = true; });
  });
  worker.join();
  doomed.reset();
  EXPECT_TRUE(waitUntil([&] { return ranOnGui.load(); }));
  spinFor(50ms);
  EXPECT_FALSE(ranForDoomed.load());
}

TEST(GuiThread, WhatAWorkerWroteBeforeHandingOverIsSeenByTheTask) {
  // Plain (not atomic) data written on the worker and read in the task: the
  // hand-over itself must order them, also while the GUI thread is busy
  // turning its loop.
  QWidget context;
  constexpr int kTasks = 300;
  std::vector<std::unique_ptr<int>> written(kTasks);
  std::atomic<int> seen{0};
  int sum = 0;
  std::thread worker([&] {
    for (int i = 0; i < kTasks; ++i) {
      written[i] = std::make_unique<int>(i);
      int* value = written[i].get();
      ui::onGuiThread(&context, [value, &sum, &seen] {
        sum += *value;
        ++seen;
      });
    }
  });
  EXPECT_TRUE(waitUntil([&] { return seen.load() == kTasks; }));
  worker.join();
  EXPECT_EQ(sum, kTasks * (kTasks - 1) / 2);
}
