// A relay that merges reports: a thread reporting while the GUI thread is held
// leaves at most one state of each kind and one GUI task waiting; events keep
// their order and are merged only with the same event told again in a row.
#include "ui/kit/MergingRelay.h"

#include <gtest/gtest.h>

#include <QWidget>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/EventLoop.h"
#include "ui/kit/GuiThread.h"

using testsupport::waitUntil;

namespace {

enum class Kind { kMode, kSpeed, kStarted, kStopped };

class ReportedWidget : public QWidget {
 public:
  using Relay = ui::MergingRelay<ReportedWidget, Kind>;
  std::shared_ptr<Relay> relay() const { return _relay.get(); }
  std::vector<std::string> seen;  // what reached the widget, in order

 private:
  ui::OwnedRelay<Relay> _relay{this};
};

using enum Kind;

void state(ReportedWidget::Relay& relay, Kind kind, const std::string& value) {
  relay.postState(kind, [value](ReportedWidget& widget) { widget.seen.push_back(value); });
}
void event(ReportedWidget::Relay& relay, Kind kind, const std::string& value) {
  relay.postEvent(kind, [value](ReportedWidget& widget) { widget.seen.push_back(value); });
}

// Runs `reports` on another thread while this (the GUI) thread turns no loop.
void reportFromAnotherThread(const std::function<void()>& reports) {
  std::thread worker(reports);
  worker.join();
}

}  // namespace

TEST(MergingRelay, StatesWaitOneOfAKindAndEventsWaitInOrder) {
  struct Case {
    const char* name;
    std::function<void(ReportedWidget::Relay&)> reports;
    std::vector<std::string> shown;  // what the widget is told, in order
  };
  const std::vector<Case> cases = {
      {"the newest state of each kind, in the order of the newest reports",
       [](auto& relay) {
         for (int i = 0; i < 10000; ++i) {
           state(relay, kMode, "mode " + std::to_string(i));
           state(relay, kSpeed, "speed " + std::to_string(i));
         }
         state(relay, kMode, "mode last");
       },
       {"speed 9999", "mode last"}},
      {"events in order, the same one told twice in a row merged",
       [](auto& relay) {
         event(relay, kStarted, "start 1");
         event(relay, kStarted, "start 2");
         event(relay, kStopped, "stop 1");
         state(relay, kMode, "mode 1");
         event(relay, kStarted, "start 3");
         event(relay, kStopped, "stop 2");
         event(relay, kStopped, "stop 3");
         state(relay, kMode, "mode 2");
       },
       {"start 2", "stop 1", "start 3", "stop 3", "mode 2"}},
      {"a flood of distinct events keeps the newest ones",
       [](auto& relay) {
         for (int i = 0; i < 10000; ++i)
           event(relay, i % 2 ? kStopped : kStarted, "event " + std::to_string(i));
       },
       [] {
         std::vector<std::string> newest;
         for (size_t i = 10000 - ReportedWidget::Relay::kMaxEvents; i < 10000; ++i)
           newest.push_back("event " + std::to_string(i));
         return newest;
       }()},
  };
  for (const auto& each : cases) {
    SCOPED_TRACE(each.name);
    ReportedWidget widget;
    auto relay = widget.relay();
    const size_t tasksBefore = ui::guiTasksWaiting();
    reportFromAnotherThread([&] { each.reports(*relay); });
    EXPECT_LE(ui::guiTasksWaiting() - tasksBefore, 1u);
    EXPECT_LE(relay->waiting(), ReportedWidget::Relay::kMaxEvents + 2);
    ASSERT_TRUE(waitUntil([&] { return widget.seen.size() >= each.shown.size() && relay->waiting() == 0; }));
    EXPECT_EQ(widget.seen, each.shown);
  }
}

TEST(MergingRelay, ReportsWaitingWhenTheWidgetGoesNeverReachIt) {
  auto widget = std::make_unique<ReportedWidget>();
  auto taken = widget->relay();
  ReportedWidget survivor;
  auto other = survivor.relay();
  reportFromAnotherThread([&] {
    state(*taken, kMode, "late");
    event(*taken, kStopped, "late");
    state(*other, kMode, "alive");
  });
  widget.reset();
  ASSERT_TRUE(waitUntil([&] { return survivor.seen.size() == 1; }));
  EXPECT_EQ(taken->waiting(), 0u);
  // Reports after the widget has gone are dropped on the GUI thread too.
  reportFromAnotherThread([&] { state(*taken, kMode, "later"); });
  state(*other, kSpeed, "alive again");
  ASSERT_TRUE(waitUntil([&] { return survivor.seen.size() == 2; }));
  EXPECT_EQ(taken->waiting(), 0u);
}
