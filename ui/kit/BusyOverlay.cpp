/*
 * Draws a translucent rounded box with a twelve-spoke indicator over its parent view, and keeps
 * itself the parent's size through an event filter on the parent's resizes. While busy, a timer
 * moves the spoke step every 80 ms and repaints only the box. showBusy and hideBusy start and stop
 * the timer together with the visibility. Presses are accepted here and not propagated, so they
 * never reach the views beneath.
 */
#include "ui/kit/BusyOverlay.h"

#include <QEvent>
#include <QMouseEvent>
#include <QPainter>
#include <cmath>

namespace ui {
namespace {

constexpr int kSpokes = 12;
constexpr int kBox = 100;

}  // namespace

BusyOverlay::BusyOverlay(QWidget* view, const QString& text) : QWidget(view), _text(text) {
  QWidget::hide();
  setAttribute(Qt::WA_NoMousePropagation);
  view->installEventFilter(this);
  _spin.setInterval(80);
  connect(&_spin, &QTimer::timeout, this, [this] {
    _step = (_step + 1) % kSpokes;
    update(boxRect());
  });
}

void BusyOverlay::setText(const QString& text) {
  _text = text;
  update();
}

void BusyOverlay::showBusy() {
  _busy = true;
  setGeometry(parentWidget()->rect());
  raise();
  show();
  _spin.start();
}

void BusyOverlay::hideBusy() {
  _busy = false;
  _spin.stop();
  hide();
}

bool BusyOverlay::eventFilter(QObject* watched, QEvent* event) {
  if (watched == parentWidget() && event->type() == QEvent::Resize) setGeometry(parentWidget()->rect());
  return false;
}

void BusyOverlay::mousePressEvent(QMouseEvent* event) {
  event->accept();
}

QRect BusyOverlay::boxRect() const {
  const QFontMetrics metrics(font());
  // The box is 100 square, widened to fit the text with 16 pixels on each side: a text 120 wide
  // gives a box 152 wide.
  const int width = _text.isEmpty() ? kBox : std::max(kBox, metrics.horizontalAdvance(_text) + 32);
  return QRect((this->width() - width) / 2, (height() - kBox) / 2, width, kBox);
}

void BusyOverlay::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRect box = boxRect();
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor(0, 0, 0, 128));
  painter.drawRoundedRect(box, 10, 10);

  // Twelve spokes, the newest brightest, turning one spoke per tick.
  const QPointF centre(box.center().x() + 0.5, box.top() + (_text.isEmpty() ? kBox / 2.0 : kBox * 0.4));
  for (int i = 0; i < kSpokes; ++i) {
    // age counts the ticks since spoke i was the newest. At step 3, spoke 3 has age 0 and is
    // opaque; spoke 4 has age 11 and alpha 255 - 11*255/14 = 55.
    const int age = (kSpokes + _step - i) % kSpokes;
    painter.save();
    painter.translate(centre);
    painter.rotate(360.0 * i / kSpokes);
    painter.setBrush(QColor(255, 255, 255, 255 - age * 255 / (kSpokes + 2)));
    painter.drawRoundedRect(QRectF(-2, -18, 4, 9), 2, 2);
    painter.restore();
  }
  if (!_text.isEmpty()) {
    painter.setPen(Qt::white);
    painter.drawText(QRect(box.left(), box.top() + kBox * 2 / 3, box.width(), kBox / 3 - 4), Qt::AlignCenter,
                     _text);
  }
}

}  // namespace ui
