#include "ui/kit/GuiThread.h"

#include <gtest/gtest.h>

#include <QWidget>
#include <atomic>
#include <thread>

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
