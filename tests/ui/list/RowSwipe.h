#pragma once
// The user's leftward swipe over a list row's texts, which shows the row's
// delete button ("-") outside editing mode.
#include <QApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QTest>

#include "ui/list/UIMyTableViewCell.h"

namespace testui {

inline void swipeRowLeft(ui::UIMyTableViewCell& cell) {
  QWidget* texts = cell.deviceName()->parentWidget();
  const QPoint from(texts->width() - 10, texts->height() / 2);
  const QPoint to = from - QPoint(80, 0);
  QTest::mousePress(texts, Qt::LeftButton, {}, from);
  QMouseEvent move(QEvent::MouseMove, QPointF(to), texts->mapToGlobal(QPointF(to)), Qt::NoButton,
                   Qt::LeftButton, {});
  QApplication::sendEvent(texts, &move);
  QTest::mouseRelease(texts, Qt::LeftButton, {}, to);
}

}  // namespace testui
