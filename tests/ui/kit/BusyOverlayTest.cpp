/*
 * Checks the kit's busy overlay over a window holding one button. The overlay is hidden at first.
 * Once shown it reports busy, fills the window's rect, keeps doing so through a resize and
 * swallows clicks until it is hidden.
 */
#include "ui/kit/BusyOverlay.h"

#include <gtest/gtest.h>

#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

namespace {

TEST(BusyOverlay, CoversItsViewAndKeepsTouchesFromTheViewsBeneath) {
  QWidget window;
  window.resize(320, 480);
  auto* button = new QPushButton("Save", &window);
  button->setGeometry(10, 10, 100, 40);
  ui::BusyOverlay overlay(&window, "Loading");
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  QSignalSpy clicked(button, &QPushButton::clicked);

  EXPECT_FALSE(overlay.isVisible());
  overlay.showBusy();
  EXPECT_TRUE(overlay.isBusy());
  EXPECT_EQ(overlay.geometry(), window.rect());
  // Point (50, 30) lies inside the button's rect, which spans 10..110 by 10..50.
  QTest::mouseClick(window.windowHandle(), Qt::LeftButton, {}, QPoint(50, 30));
  EXPECT_EQ(clicked.count(), 0);

  window.resize(480, 320);
  EXPECT_EQ(overlay.geometry(), window.rect());

  overlay.hideBusy();
  EXPECT_FALSE(overlay.isVisible());
  QTest::mouseClick(window.windowHandle(), Qt::LeftButton, {}, QPoint(50, 30));
  EXPECT_EQ(clicked.count(), 1);
}

}  // namespace
