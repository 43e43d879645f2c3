#include "ui/kit/ButtonBar.h"

#include <QLinearGradient>
#include <QPainter>
#include <QToolButton>

namespace ui {

// Paints the shared bar background: a gradient over the whole fixed-height bar, then a one-pixel
// line on the divider edge. buttonFor finds the button in _buttons whose default action is the
// item, and returns null when there is none.
ButtonBar::ButtonBar(Qt::Edge divider, QWidget* parent) : QWidget(parent), _divider(divider) {
  setFixedHeight(kHeight);
  setAttribute(Qt::WA_OpaquePaintEvent);
}

QToolButton* ButtonBar::buttonFor(QAction* item) const {
  for (QToolButton* button : _buttons) {
    if (button->defaultAction() == item) return button;
  }
  return nullptr;
}

void ButtonBar::paintPlainBar(QPainter& painter) {
  QLinearGradient gradient(0, 0, 0, height());
  gradient.setColorAt(0, QColor(70, 74, 80));
  gradient.setColorAt(1, QColor(38, 40, 44));
  painter.fillRect(rect(), gradient);
}

void ButtonBar::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  paintPlainBar(painter);
  painter.setPen(QColor(20, 20, 22));
  const int y = _divider == Qt::TopEdge ? 0 : height() - 1;
  painter.drawLine(0, y, width(), y);
}

}  // namespace ui
