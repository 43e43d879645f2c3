/*
 * Paints a centred rounded box of wrapped text over its parent view and hides itself when a
 * single-shot timer fires. An event filter on the view copies each of its resizes, so the overlay
 * always covers the whole view. showNotice restarts the timer, so a newer notice replaces the old
 * one and gets its full duration.
 */
#include "ui/kit/NoticeOverlay.h"

#include <QEvent>
#include <QPainter>
#include <algorithm>

namespace ui {
namespace {

constexpr int kMargin = 20;   // between the box and the view's edges
constexpr int kPadding = 16;  // between the box's edge and its text
constexpr int kRadius = 10;
constexpr int kTextFlags = Qt::AlignCenter | Qt::TextWordWrap;

}  // namespace

NoticeOverlay::NoticeOverlay(QWidget* view) : QWidget(view) {
  QWidget::hide();
  setAttribute(Qt::WA_TransparentForMouseEvents);
  QFont bigger = font();
  bigger.setPointSizeF(bigger.pointSizeF() * 1.2);
  setFont(bigger);
  view->installEventFilter(this);
  _timer.setSingleShot(true);
  connect(&_timer, &QTimer::timeout, this, &NoticeOverlay::hideNotice);
}

void NoticeOverlay::showNotice(const QString& text, std::chrono::milliseconds duration) {
  _text = text;
  setGeometry(parentWidget()->rect());
  raise();
  show();
  update();
  _timer.start(duration);
}

void NoticeOverlay::hideNotice() {
  _timer.stop();
  hide();
}

bool NoticeOverlay::eventFilter(QObject* watched, QEvent* event) {
  if (watched == parentWidget()) {
    if (event->type() == QEvent::Resize) setGeometry(parentWidget()->rect());
    // A child the view gets later would lie above the notice.
    if (event->type() == QEvent::ChildAdded && isVisible()) raise();
  }
  return false;
}

QRect NoticeOverlay::textRect(int maxWidth) const {
  // The tall 10000-pixel rectangle gives the text room to wrap to its full height; a width below
  // one is raised to one.
  return fontMetrics().boundingRect(QRect(0, 0, std::max(1, maxWidth), 10000), kTextFlags, _text);
}

QRect NoticeOverlay::boxRect() const {
  // The text wraps within the view less both margins and both paddings, and the box is that text
  // plus padding, capped at the view less its margins. In a 400 by 300 view the text wraps at 400
  // - 72 = 328 pixels at most, and the box is never larger than 360 by 260.
  const QRect text = textRect(width() - 2 * (kMargin + kPadding));
  const int boxWidth = std::min(width() - 2 * kMargin, text.width() + 2 * kPadding);
  const int boxHeight = std::min(height() - 2 * kMargin, text.height() + 2 * kPadding);
  return QRect((width() - boxWidth) / 2, (height() - boxHeight) / 2, boxWidth, boxHeight);
}

void NoticeOverlay::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRect box = boxRect();
  painter.setPen(Qt::NoPen);
  painter.setBrush(boxColour());
  painter.drawRoundedRect(box, kRadius, kRadius);
  painter.setPen(Qt::white);
  painter.drawText(box.adjusted(kPadding, kPadding, -kPadding, -kPadding), kTextFlags, _text);
}

}  // namespace ui
