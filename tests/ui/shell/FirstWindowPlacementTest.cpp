// Where the program's window opens: the size its layout asks for where the
// screen's available area holds it with the window manager's frame, else as
// much as fits, centred, the frame inside the area; and a real window placed
// so, shown on the test's screen, whose frame shows only after the placement.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QScreen>
#include <QTest>
#include <QWidget>

#include "tests/support/EventLoop.h"
#include "ui/shell/FirstWindowPlacement.h"

using ui::FirstWindowPlacement;

TEST(FirstWindowPlacementTest, TheWindowFitsItsScreenWithItsFrame) {
  const QMargins titleBar(2, 29, 2, 2);
  struct Case {
    const char* screen;
    QSize wanted;
    QRect available;
    QMargins frame;
    QRect expected;
  };
  const Case cases[] = {
      // The tablet's window where it fits: its own size, centred.
      {"1280x1024", {1024, 768}, {0, 0, 1280, 1024}, titleBar, {128, 141, 1024, 768}},
      // 799 of 800 rows: it still fits, the frame at the top.
      {"1280x800", {1024, 768}, {0, 0, 1280, 800}, titleBar, {128, 29, 1024, 768}},
      // A laptop: the rows the title bar takes come off the window.
      {"1366x768", {1024, 768}, {0, 0, 1366, 768}, titleBar, {171, 29, 1024, 737}},
      // A panel at the top: the window starts below it.
      {"1366x768 with a panel", {1024, 768}, {0, 27, 1366, 741}, titleBar, {171, 56, 1024, 710}},
      // The second of two screens, right of a 1920 wide one; no frame known yet.
      {"second screen", {1024, 768}, {1920, 0, 1366, 768}, {}, {2091, 0, 1024, 768}},
      // Narrower than the window: it loses columns.
      {"800x600", {1024, 768}, {0, 0, 800, 600}, titleBar, {2, 29, 796, 569}},
      // The phone's window on a small screen with a thick frame.
      {"phone on 800x600", {375, 667}, {0, 0, 800, 600}, {4, 24, 4, 4}, {212, 24, 375, 572}},
      {"phone on 1366x768", {375, 667}, {0, 0, 1366, 768}, titleBar, {495, 64, 375, 667}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.screen);
    const QRect geometry = FirstWindowPlacement::geometryWithin(c.wanted, c.available, c.frame);
    EXPECT_EQ(geometry, c.expected);
    EXPECT_TRUE(c.available.contains(geometry.marginsAdded(c.frame)));
  }
}

// On the test's screen (the offscreen platform's) windows get their frame
// once they are made: a window larger than the screen, and a small one.
TEST(FirstWindowPlacementTest, AShownWindowLiesInsideTheScreenFrameIncluded) {
  const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
  for (const QSize wanted : {available.size() + QSize(224, 168), QSize(300, 200)}) {
    SCOPED_TRACE(wanted.width());
    QWidget window;
    FirstWindowPlacement::place(window, wanted);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    const QMargins frame = window.windowHandle()->frameMargins();
    EXPECT_TRUE(testsupport::waitUntil([&] { return available.contains(window.frameGeometry()); }))
        << "the frame reaches past the screen";
    EXPECT_EQ(window.size(), FirstWindowPlacement::geometryWithin(wanted, available, frame).size());
  }
}
