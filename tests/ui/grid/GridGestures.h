#pragma once
// A page turn on a device grid as a user makes it, through Qt's event machinery
// on the real widgets: a horizontal drag in steps, with the mouse on the grid's
// viewport or with one finger on a touch screen through the window. The finger
// rests before it is lifted, so the content does not fly on; then the glide to
// the page is waited for (bounded).
#include <gtest/gtest.h>

#include <QPointingDevice>
#include <QTest>
#include <chrono>

#include "tests/support/EventLoop.h"
#include "ui/grid/UIDeviceView.h"

namespace testui {

enum class Finger { Mouse, Touch };

// Drags the middle of the grid by `dx` pixels (negative: towards the next page).
inline void swipeGrid(ui::UIDeviceView* grid, int dx, Finger finger) {
  using namespace std::chrono_literals;
  QWidget* viewport = grid->viewport();
  const QPoint middle = viewport->rect().center();
  constexpr int kSteps = 12;
  if (finger == Finger::Mouse) {
    QTest::mousePress(viewport, Qt::LeftButton, Qt::NoModifier, middle);
    for (int i = 1; i <= kSteps; ++i) {
      QTest::qWait(15);
      QTest::mouseMove(viewport, middle + QPoint(dx * i / kSteps, 0));
    }
    QTest::qWait(300);
    QTest::mouseMove(viewport, middle + QPoint(dx, 0));
    QTest::qWait(300);
    QTest::mouseRelease(viewport, Qt::LeftButton, Qt::NoModifier, middle + QPoint(dx, 0));
  } else {
    static QPointingDevice* touchScreen = QTest::createTouchDevice();
    QWidget* window = grid->window();
    const QPoint from = viewport->mapTo(window, middle);
    QTest::touchEvent(window, touchScreen).press(1, from);
    for (int i = 1; i <= kSteps; ++i) {
      QTest::qWait(15);
      QTest::touchEvent(window, touchScreen).move(1, from + QPoint(dx * i / kSteps, 0));
    }
    QTest::qWait(300);
    QTest::touchEvent(window, touchScreen).move(1, from + QPoint(dx, 0));
    QTest::qWait(300);
    QTest::touchEvent(window, touchScreen).release(1, from + QPoint(dx, 0));
  }
  EXPECT_TRUE(
      testsupport::waitUntil([&] { return !grid->isDragging() && !grid->isDecelerating(); }, 10000ms));
  testsupport::spinFor(50ms);
}

}  // namespace testui
