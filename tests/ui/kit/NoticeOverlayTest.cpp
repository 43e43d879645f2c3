#include "ui/kit/NoticeOverlay.h"

#include <gtest/gtest.h>

#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <cstdlib>

#include "tests/support/EventLoop.h"
#include "tests/ui/NoticePainted.h"

using namespace std::chrono_literals;

namespace {

TEST(NoticeOverlay, ShowsItsTextOverTheViewLetsClicksThroughAndGoesByItself) {
  QWidget window;
  window.resize(320, 480);
  QPalette palette = window.palette();
  palette.setColor(QPalette::Window, Qt::red);
  window.setPalette(palette);
  window.setAutoFillBackground(true);
  auto* button = new QPushButton("Save", &window);
  button->setGeometry(0, 200, 320, 80);
  ui::NoticeOverlay notice(&window);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  QSignalSpy clicked(button, &QPushButton::clicked);
  EXPECT_FALSE(notice.isVisible());

  notice.showNotice("No recording at this time.", 60s);
  EXPECT_TRUE(notice.isVisible());
  EXPECT_TRUE(notice.isShowing());
  EXPECT_EQ(notice.text(), "No recording at this time.");
  // The box lies in the middle of the view, over the button, and the text is
  // painted on it.
  const QRect box = notice.boxRect();
  EXPECT_EQ(box.center().x(), window.rect().center().x());
  EXPECT_LT(std::abs(box.center().y() - window.rect().center().y()), 2);
  EXPECT_GT(box.width(), 100);
  EXPECT_TRUE(testui::noticePainted(notice));

  // A click on the box reaches the button beneath.
  QTest::mouseClick(window.windowHandle(), Qt::LeftButton, {}, box.center());
  EXPECT_EQ(clicked.count(), 1);

  // It follows the view's size.
  window.resize(480, 320);
  EXPECT_EQ(notice.geometry(), window.rect());

  // Shown again, it takes the new text and time, and goes by itself.
  notice.showNotice("The recorder refused the playback.", 300ms);
  EXPECT_EQ(notice.text(), "The recorder refused the playback.");
  EXPECT_TRUE(notice.isShowing());
  EXPECT_TRUE(testsupport::waitUntil([&] { return !notice.isVisible(); }, 10s));
  EXPECT_FALSE(notice.isShowing());
}

}  // namespace
