/*
 * Checks AlertView: buttons are numbered with the cancel button at 0 when there is one. A press
 * reports its index through the clickedButtonAtIndex signal before the stored operation runs, then
 * dismisses the alert. An alert without buttons stays until its owner dismisses or deletes it.
 * Other tests cover who deletes an alert when its window goes first, the one-time log line for an
 * alert left up, and showMessage's alert that deletes itself. Window gives each test a shown and
 * exposed parent; deletedLater flushes deferred deletions so that a QPointer can show whether an
 * alert is gone.
 */
#include "ui/kit/AlertView.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QTest>
#include <memory>
#include <optional>

#include "tests/support/EventLoop.h"
#include "tests/support/TestTiming.h"

namespace {

using testsupport::spinFor;
using testsupport::waitUntil;
using ui::AlertView;
using namespace std::chrono_literals;

// Deletions asked for with deleteLater run only when control returns to an
// event loop, which a test's waits never do: run them here.
bool deletedLater(const QPointer<AlertView>& alert) {
  // Delivers the pending deleteLater events at once; the QPointer then turns null if the alert was
  // among them.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  return alert.isNull();
}

struct Window {
  Window() {
    widget.resize(320, 480);
    widget.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&widget));
  }
  QWidget widget;
};

TEST(AlertView, NumbersTheCancelButtonZeroAndTheOthersInOrder) {
  struct Case {
    const char* name;
    QString cancel;
    QStringList others;
    int cancelIndex;
    QStringList titlesByIndex;
  };
  // When there is no cancel button, cancelButtonIndex is -1 and the other buttons are numbered
  // from 0.
  const Case cases[] = {
      {"cancel and one other",
       "SettingAlertAgree",
       {"SettingAlertDisagree"},
       0,
       {"SettingAlertAgree", "SettingAlertDisagree"}},
      {"cancel and two others", "Cancel", {"One", "Two"}, 0, {"Cancel", "One", "Two"}},
      {"a single cancel button", "OK", {}, 0, {"OK"}},
      {"no cancel button: the others from 0", QString(), {"One", "Two"}, -1, {"One", "Two"}},
      {"no buttons", QString(), {}, -1, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Window window;
    AlertView alert(window.widget, "Title", "Message", c.cancel, c.others);
    EXPECT_EQ(alert.cancelButtonIndex(), c.cancelIndex);
    ASSERT_EQ(alert.numberOfButtons(), c.titlesByIndex.size());
    for (int i = 0; i < alert.numberOfButtons(); ++i) {
      EXPECT_EQ(alert.buttonTitleAtIndex(i), c.titlesByIndex[i]);
      // The pressed button reports its own number.
      std::optional<int> clicked;
      // The alert is shown again on each pass because the previous click dismissed it.
      alert.showWithOperation([&](int index) { clicked = index; });
      ASSERT_EQ(AlertView::topmostAlert(), &alert);
      QTest::mouseClick(alert.buttonAtIndex(i), Qt::LeftButton);
      EXPECT_EQ(clicked, i);
      EXPECT_FALSE(alert.isShown());
      EXPECT_FALSE(alert.isVisible());
    }
  }
}

TEST(AlertView, RunsTheStoredOperationOnceWithThePressedIndexThenGoesAway) {
  Window window;
  auto* alert = new AlertView(window.widget, "SettingAlertTitle", "SettingAlertInfo", "SettingAlertAgree",
                              {"SettingAlertDisagree"});
  // With delete-on-dismiss set, the alert is heap-allocated and watched only through a QPointer,
  // which becomes null once the alert is deleted.
  alert->setDeleteOnDismiss(true);
  QPointer<AlertView> watch(alert);
  std::vector<int> runs;
  std::vector<int> clicks;
  // The slot checks that the operation has not run yet, which fixes the order: signal first, then
  // operation.
  QObject::connect(alert, &AlertView::clickedButtonAtIndex, [&](int index) {
    clicks.push_back(index);
    EXPECT_TRUE(runs.empty()) << "the click is reported before the operation runs";
  });
  alert->showWithOperation([&](int index) { runs.push_back(index); });
  EXPECT_TRUE(alert->isVisible());
  EXPECT_EQ(AlertView::shownAlerts(), std::vector<AlertView*>{alert});
  ASSERT_TRUE(alert->pressButton(1));
  EXPECT_FALSE(alert->pressButton(0)) << "a dismissed alert takes no more presses";
  EXPECT_EQ(runs, std::vector<int>{1});
  EXPECT_EQ(clicks, std::vector<int>{1});
  EXPECT_TRUE(AlertView::shownAlerts().empty());
  EXPECT_TRUE(waitUntil([&] { return deletedLater(watch); }));
}

TEST(AlertView, AnAlertWithoutButtonsStaysUntilItsOwnerDismissesIt) {
  Window window;
  QWidget* owner = new QWidget(&window.widget);
  // An alert with no buttons at all, so no press can dismiss it.
  auto* waiting = new AlertView(*owner, "Loading", QString());
  QPointer<AlertView> watch(waiting);
  std::optional<int> dismissedWith;
  QObject::connect(waiting, &AlertView::dismissedWithButtonIndex, [&](int index) { dismissedWith = index; });
  waiting->show();
  EXPECT_EQ(waiting->parentWidget(), &window.widget) << "shown over the owner's whole window";
  EXPECT_EQ(waiting->geometry(), window.widget.rect());
  // A click on the alert's backdrop at (5, 5) must not dismiss it; the short spin gives any queued
  // reaction a chance to run.
  QTest::mouseClick(waiting, Qt::LeftButton, {}, QPoint(5, 5));
  spinFor(20ms);
  EXPECT_TRUE(waiting->isShown());
  waiting->dismissWithClickedButtonIndex(0);
  EXPECT_EQ(dismissedWith, 0);
  EXPECT_FALSE(waiting->isVisible());
  // Shown again later, and gone with its owner.
  waiting->show();
  EXPECT_TRUE(waiting->isShown());
  // Deleting the owner deletes the alert, even though it is parented to the window while shown.
  delete owner;
  EXPECT_TRUE(watch.isNull());
  EXPECT_TRUE(AlertView::shownAlerts().empty());
}

// A view that keeps its own alert and deletes it as it goes (as a grid tile
// does with its "Loading" alert).
class AlertKeeper : public QWidget {
 public:
  // The keeper owns the alert through a raw pointer and deletes it in its destructor.
  explicit AlertKeeper(QWidget* parent)
      : QWidget(parent), alert(new AlertView(*this, "Loading", QString())) {}
  ~AlertKeeper() override { delete alert; }
  AlertView* alert;
};

// The window goes first, its children in their stacking order: an alert that
// was up in it (dismissed or still up), with a sibling raised above it since
// (a popover shown again), is still its owner's to delete. The sanitizer build
// sees a second deletion or a use of the freed alert.
TEST(AlertView, AWindowThatGoesFirstLeavesTheAlertToItsOwner) {
  // Runs once with the alert dismissed and once with it still up when the window is deleted.
  for (bool stillUp : {false, true}) {
    SCOPED_TRACE(stillUp ? "still up" : "dismissed");
    auto* window = new Window;
    auto* panel = new QWidget(&window->widget);
    auto* owner = new AlertKeeper(panel);
    panel->show();
    owner->show();
    QPointer<AlertView> alert(owner->alert);
    alert->show();
    EXPECT_EQ(alert->parentWidget(), &window->widget) << "up over the owner's whole window";
    if (!stillUp) alert->dismissWithClickedButtonIndex(0);
    // Raising the panel stacks it above the alert, so the alert is no longer the window's last
    // child.
    panel->raise();
    // Deleting the window deletes the panel and the keeper with it; the alert must end up deleted
    // exactly once.
    delete window;
    EXPECT_TRUE(alert.isNull());
    EXPECT_TRUE(AlertView::shownAlerts().empty());
  }
}

TEST(AlertView, AnAlertStillUpAfterSixtySecondsIsLoggedOnce) {
  testsupport::TestTiming::Installed timing;
  // Shortens the "still up" delay to 50 ms, so the 300 ms spin covers several delay periods; a
  // single log line shows the report fires once.
  timing->setDelay("ui.alertStillUp", 0.05s);
  Window window;
  AlertView stuck(window.widget, "Loading", QString());
  AlertView answered(window.widget, "Warning", "CannotAccessPhotoLibrary", "OK");
  testing::internal::CaptureStderr();
  stuck.show();
  answered.show();
  // The answered alert is dismissed at once, so it must never be logged.
  answered.pressButton(0);
  spinFor(300ms);
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("Alert still up after 60 seconds: \"Loading\""), std::string::npos) << log;
  // Searches again just past the first match; npos means the phrase occurs only once.
  EXPECT_EQ(log.find("still up", log.find("still up") + 1), std::string::npos) << "once: " << log;
  EXPECT_EQ(log.find("Warning"), std::string::npos) << log;
}

TEST(AlertView, AMessageAlertDeletesItselfOnceAnswered) {
  Window window;
  // showMessage returns the alert it has already shown; pressing its only button deletes it later.
  QPointer<AlertView> alert = AlertView::showMessage(window.widget, "Add Connection", "Unauthorized.", "OK");
  ASSERT_EQ(AlertView::topmostAlert(), alert.data());
  EXPECT_EQ(alert->title(), "Add Connection");
  EXPECT_EQ(alert->message(), "Unauthorized.");
  alert->pressButton(0);
  EXPECT_TRUE(waitUntil([&] { return deletedLater(alert); }));
}

}  // namespace
