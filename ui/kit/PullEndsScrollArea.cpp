#include "ui/kit/PullEndsScrollArea.h"

#include <QEvent>
#include <QPainter>
#include <QScroller>

#include "ui/kit/UIScrollView.h"

namespace ui {

PullEndsScrollArea::PullEndsScrollArea(QWidget* parent) : QScrollArea(parent) {
  setPullEnabled(true);
}

PullEndsScrollArea::~PullEndsScrollArea() {
  QScroller::ungrabGesture(viewport());
}

void PullEndsScrollArea::setPullEnabled(bool enabled) {
  if (enabled == _pullEnabled) return;
  _pullEnabled = enabled;
  if (!enabled) {
    // A scroller still springing back keeps its gesture, and with it the
    // mouse, after the ungrab: the next drag (a row being reordered) would
    // move the list. Stopped first, it lets go and the content rests.
    QScroller::scroller(viewport())->stop();
    QScroller::ungrabGesture(viewport());
    return;
  }
  QScroller::grabGesture(viewport(), QScroller::LeftMouseButtonGesture);
  // Presses reach the rows at once (taps, a swipe to delete, the buttons).
  setUpScroller(*QScroller::scroller(viewport()), QScrollerProperties::OvershootAlwaysOff,
                QScrollerProperties::OvershootAlwaysOn);
}

int PullEndsScrollArea::pulledBy() const {
  return viewport()->y() - contentsRect().top();
}

bool PullEndsScrollArea::event(QEvent* event) {
  if (event->type() == QEvent::Paint) {
    // The viewport moves away from the edge it is pulled from; the area behind
    // the gap is this widget's own.
    QPainter painter(this);
    const QRect content = viewport()->geometry();
    if (!_header.isNull())
      _header.draw(painter,
                   QRectF(0, content.top() - _header.size().height(), width(), _header.size().height()));
    if (!_footer.isNull())
      _footer.draw(painter, QRectF(0, content.bottom() + 1, width(), _footer.size().height()));
  }
  return QScrollArea::event(event);
}

}  // namespace ui
