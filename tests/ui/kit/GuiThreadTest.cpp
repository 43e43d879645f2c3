#include "ui/kit/GuiThread.h"

#include <gtest/gtest.h>

#include <QWidget>
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "tests/support/EventLoop.h"
#include "ui/kit/GuiRelay.h"

using namespace testsupport;

namespace {

// A widget that takes reports from other threads through its relay.
class ReportedWidget : public QWidget {
 public:
  using Relay = ui::GuiRelay<ReportedWidget>;
  std::weak_ptr<Relay> relay() const { return _relay.get(); }
  int reports = 0;
  bool onGui = false;

 private:
  ui::OwnedRelay<Relay> _relay{this};
};

void report(const std::weak_ptr<ReportedWidget::Relay>& relay) {
  ReportedWidget::Relay::post(relay, [](ReportedWidget& widget) {
    ++widget.reports;
    widget.onGui = ui::isGuiThread();
  });
}

}  // namespace

TEST(GuiThread, ReportsFromAnotherThreadReachALiveWidgetOnTheGuiThreadAndNeverADeletedOne) {
  auto alive = std::make_unique<ReportedWidget>();
  auto doomed = std::make_unique<ReportedWidget>();
  auto underWay = std::make_unique<ReportedWidget>();
  std::thread worker([alive = alive->relay(), doomed = doomed->relay()] {
    EXPECT_FALSE(ui::isGuiThread());
    report(alive);
    report(doomed);
  });
  worker.join();
  doomed.reset();
  ASSERT_TRUE(waitUntil([&] { return alive->reports == 1; }));
  EXPECT_TRUE(alive->onGui);

  // The model side took the relay (as a device takes its receiver) just before
  // the widget was deleted on the GUI thread; its report comes afterwards.
  std::shared_ptr<ReportedWidget::Relay> taken = underWay->relay().lock();
  underWay.reset();
  std::thread late([taken] { report(taken); });
  late.join();
  report(alive->relay());
  ASSERT_TRUE(waitUntil([&] { return alive->reports == 2; }));
  EXPECT_EQ(taken->target(), nullptr);
}

TEST(GuiThread, WhatAWorkerWroteBeforeHandingOverIsSeenByTheTask) {
  // Plain (not atomic) data written on the worker and read in the task: the
  // hand-over itself must order them, also while the GUI thread is busy
  // turning its loop.
  constexpr int kTasks = 300;
  std::vector<std::unique_ptr<int>> written(kTasks);
  std::atomic<int> seen{0};
  int sum = 0;
  std::thread worker([&] {
    for (int i = 0; i < kTasks; ++i) {
      written[i] = std::make_unique<int>(i);
      int* value = written[i].get();
      ui::onGuiThread([value, &sum, &seen] {
        sum += *value;
        ++seen;
      });
    }
  });
  EXPECT_TRUE(waitUntil([&] { return seen.load() == kTasks; }));
  worker.join();
  EXPECT_EQ(sum, kTasks * (kTasks - 1) / 2);
}

TEST(GuiThread, AWidgetGuardOnTheGuiThreadSkipsAWidgetClosedMeanwhile) {
  auto alive = std::make_unique<QWidget>();
  auto doomed = std::make_unique<QWidget>();
  bool ranAlive = false, ranDoomed = false;
  ui::onGuiThread(alive.get(), [&] { ranAlive = true; });
  ui::onGuiThread(doomed.get(), [&] { ranDoomed = true; });
  doomed.reset();
  ASSERT_TRUE(waitUntil([&] { return ranAlive; }));
  spinFor(20ms);
  EXPECT_FALSE(ranDoomed);
}

TEST(GuiThreadDeathTest, AWidgetGuardBuiltOffTheGuiThreadEndsTheProgram) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  QWidget widget;
  EXPECT_DEATH(std::thread([&] { ui::onGuiThread(&widget, [] {}); }).join(), "relay");
}
