/*
 * Tests ApplicationLifeCycle, which turns Qt application states and the visibility of a watched
 * window into an ordered series of reports (resign, background, foreground, active, terminate) and
 * a current State. Journal records every report in order. The first report after launch waits for
 * a turn of the event loop; after that, each input is checked right away. Minimising or hiding the
 * window, or hiding or suspending the application, counts as background; leaving the background
 * reports foreground before active. Termination is reported once and ends all reports.
 */
#include "ui/kit/ApplicationLifeCycle.h"

#include <gtest/gtest.h>

#include <QTest>
#include <QWidget>

#include "tests/support/EventLoop.h"

using namespace testsupport;
using State = ui::ApplicationLifeCycle::State;

namespace {

// Writes down every report of a life cycle, in order.
struct Journal {
  QStringList reports;
  explicit Journal(ui::ApplicationLifeCycle& life) {
    using L = ui::ApplicationLifeCycle;
    QObject::connect(&life, &L::willResignActive, [this] { reports << "resign"; });
    QObject::connect(&life, &L::didEnterBackground, [this] { reports << "background"; });
    QObject::connect(&life, &L::willEnterForeground, [this] { reports << "foreground"; });
    QObject::connect(&life, &L::didBecomeActive, [this] { reports << "active"; });
    QObject::connect(&life, &L::willTerminate, [this] { reports << "terminate"; });
  }
  // Returns the reports so far and empties the list, so each step is checked on its own reports.
  QStringList take() { return std::exchange(reports, {}); }
};

}  // namespace

TEST(ApplicationLifeCycle, ALaunchThatFindsTheApplicationActiveReportsIt) {
  ui::ApplicationLifeCycle life;
  Journal journal(life);
  life.applicationStateChanged(Qt::ApplicationActive);
  // Nothing is reported yet, because the launch report is deferred to the event loop.
  EXPECT_TRUE(journal.reports.isEmpty()) << "nothing before the first turn of the event loop";
  ASSERT_TRUE(waitUntil([&] { return !journal.reports.isEmpty(); }));
  EXPECT_EQ(journal.take(), QStringList({"active"}));
  EXPECT_EQ(life.state(), State::Active);
}

TEST(ApplicationLifeCycle, EveryStepBetweenTwoStatesIsReportedInOrder) {
  struct Step {
    const char* what;
    std::function<void(ui::ApplicationLifeCycle&)> input;
    QStringList reports;
    State state;
  };
  using L = ui::ApplicationLifeCycle;
  const std::vector<Step> steps = {
      {"becomes active",
       [](L& l) { l.applicationStateChanged(Qt::ApplicationActive); },
       {"active"},
       State::Active},
      {"another program takes the focus",
       [](L& l) { l.applicationStateChanged(Qt::ApplicationInactive); },
       {"resign"},
       State::Inactive},
      {"focus back",
       [](L& l) { l.applicationStateChanged(Qt::ApplicationActive); },
       {"active"},
       State::Active},
      {"window minimised",
       [](L& l) { l.windowVisibilityChanged(QWindow::Minimized); },
       {"resign", "background"},
       State::Background},
      {"focus changes while minimised",
       [](L& l) { l.applicationStateChanged(Qt::ApplicationInactive); },
       {},
       State::Background},
      {"restored without the focus",
       [](L& l) { l.windowVisibilityChanged(QWindow::Windowed); },
       {"foreground"},
       State::Inactive},
      {"focus back",
       [](L& l) { l.applicationStateChanged(Qt::ApplicationActive); },
       {"active"},
       State::Active},
      {"application hidden",
       [](L& l) { l.applicationStateChanged(Qt::ApplicationHidden); },
       {"resign", "background"},
       State::Background},
      {"application active again",
       [](L& l) { l.applicationStateChanged(Qt::ApplicationActive); },
       {"foreground", "active"},
       State::Active},
      {"application suspended",
       [](L& l) { l.applicationStateChanged(Qt::ApplicationSuspended); },
       {"resign", "background"},
       State::Background},
      {"window hidden meanwhile",
       [](L& l) { l.windowVisibilityChanged(QWindow::Hidden); },
       {},
       State::Background},
      {"application active, window still hidden",
       [](L& l) { l.applicationStateChanged(Qt::ApplicationActive); },
       {},
       State::Background},
      {"window shown full screen",
       [](L& l) { l.windowVisibilityChanged(QWindow::FullScreen); },
       {"foreground", "active"},
       State::Active},
  };
  ui::ApplicationLifeCycle life;
  // One turn of the event loop settles the launch in Inactive before the table runs.
  life.applicationStateChanged(Qt::ApplicationInactive);
  Journal journal(life);
  QTest::qWait(1);
  ASSERT_EQ(life.state(), State::Inactive);
  // No waiting between steps: each step's reports must already be there when its input call
  // returns.
  for (const Step& step : steps) {
    step.input(life);
    EXPECT_EQ(journal.take(), step.reports) << step.what;
    EXPECT_EQ(life.state(), step.state) << step.what;
  }
}

TEST(ApplicationLifeCycle, AWindowNotYetShownIsNoBackground) {
  ui::ApplicationLifeCycle life;
  life.applicationStateChanged(Qt::ApplicationActive);
  Journal journal(life);
  QWidget window;
  // winId gives the widget a native window, so windowHandle is non-null although the widget was
  // never shown.
  window.winId();
  life.watchWindow(window.windowHandle());
  QTest::qWait(1);
  // A window that was never shown is not hidden, so the launch still reports active.
  EXPECT_EQ(journal.take(), QStringList({"active"}));
}

TEST(ApplicationLifeCycle, FollowsTheRealWindowBeingHiddenAndShown) {
  QWidget window;
  window.resize(200, 200);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  ui::ApplicationLifeCycle life;
  life.watchWindow(window.windowHandle());
  life.applicationStateChanged(Qt::ApplicationActive);
  Journal journal(life);
  QTest::qWait(1);
  EXPECT_EQ(journal.take(), QStringList({"active"}));

  window.hide();
  // Real hide and show calls reach the life cycle through the window system, so the test waits for
  // the state rather than checking at once.
  EXPECT_TRUE(waitUntil([&] { return life.state() == State::Background; }));
  EXPECT_EQ(journal.take(), QStringList({"resign", "background"}));
  window.show();
  EXPECT_TRUE(waitUntil([&] { return life.state() == State::Active; }));
  EXPECT_EQ(journal.take(), QStringList({"foreground", "active"}));
}

// Last in this program: it announces the application's end.
TEST(ApplicationLifeCycle, TerminationIsReportedOnceAndEndsTheReports) {
  ui::ApplicationLifeCycle life;
  life.applicationStateChanged(Qt::ApplicationActive);
  Journal journal(life);
  QTest::qWait(1);
  journal.take();
  // aboutToQuit is invoked twice directly; only one terminate may follow, and the later state
  // change must add nothing.
  ASSERT_TRUE(QMetaObject::invokeMethod(QCoreApplication::instance(), "aboutToQuit", Qt::DirectConnection));
  ASSERT_TRUE(QMetaObject::invokeMethod(QCoreApplication::instance(), "aboutToQuit", Qt::DirectConnection));
  life.applicationStateChanged(Qt::ApplicationHidden);
  EXPECT_EQ(journal.take(), QStringList({"terminate"}));
}
