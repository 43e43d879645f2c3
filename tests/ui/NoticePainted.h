#pragma once
// Whether a notice (ui/kit/NoticeOverlay) is where the user sees it: shown, and
// its box painted on top in its window, the box's colour over most of it and
// light text on it.
#include <gtest/gtest.h>

#include <QImage>
#include <QWidget>

#include "ui/kit/NoticeOverlay.h"

namespace testui {

inline ::testing::AssertionResult noticePainted(const ui::NoticeOverlay& notice) {
  if (!notice.isVisible()) return ::testing::AssertionFailure() << "the notice is hidden";
  QWidget* window = notice.window();
  const QRect box = notice.boxRect().translated(notice.mapTo(window, QPoint(0, 0)));
  // Inside the rounded corners.
  const QRect inside = box.adjusted(12, 12, -12, -12);
  if (inside.isEmpty()) return ::testing::AssertionFailure() << "the box is too small";
  const QImage shown = window->grab().toImage();
  int boxColoured = 0, light = 0;
  for (int y = inside.top(); y <= inside.bottom(); ++y) {
    for (int x = inside.left(); x <= inside.right(); ++x) {
      const QColor colour = shown.pixelColor(x, y);
      boxColoured += colour == ui::NoticeOverlay::boxColour();
      light += colour.lightness() > 200;
    }
  }
  const int all = inside.width() * inside.height();
  if (boxColoured > all / 2 && light > 20) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "of " << all << " pixels in the box " << boxColoured
                                       << " have its colour and " << light << " are light";
}

}  // namespace testui
