/*
 * Wraps a QScrollArea whose hidden scroll bars hold the offset, with a QScroller on the viewport
 * moving them, and turns the scroller's state changes into drag and glide reports to the delegate.
 * Zooming scales the delegate's view and the content size from their values at scale 1, then
 * shifts the offset to keep an anchor point fixed. viewportEvent routes pinch, Ctrl+wheel and
 * double-click-drag input into beginZooming, zoomTo and endZooming. It also refuses the scroller's
 * start while scrolling is off or a double click is held.
 */
#include "ui/kit/UIScrollView.h"

#include <QApplication>
#include <QGestureEvent>
#include <QMouseEvent>
#include <QPinchGesture>
#include <QScrollBar>
#include <QScrollerProperties>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

namespace ui {
namespace {

// A run of Ctrl+wheel steps is one zoom; it ends after this pause.
constexpr int kWheelZoomPauseMs = 250;
// One wheel notch zooms by this factor.
constexpr double kWheelZoomStep = 1.25;
// Dragging the second press of a double click by this many pixels doubles (up)
// or halves (down) the scale.
constexpr double kDragZoomPixelsPerDoubling = 100.0;

}  // namespace

UIScrollView::UIScrollView(QWidget* parent) : QScrollArea(parent), _content(new QWidget) {
  setFrameShape(QFrame::NoFrame);
  // The content keeps the size setContentSize gives it instead of following the viewport.
  setWidgetResizable(false);
  // The bars stay hidden but still carry the offset that contentOffset reads.
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setWidget(_content);
  _content->setAutoFillBackground(false);
  viewport()->setAutoFillBackground(false);
  setAutoFillBackground(false);
  _content->resize(0, 0);
  viewport()->grabGesture(Qt::PinchGesture);
  _wheelZoomEnd.setSingleShot(true);
  _wheelZoomEnd.setInterval(kWheelZoomPauseMs);
  // Each Ctrl+wheel step restarts this single-shot timer, so the zoom ends 250 ms after the last
  // step.
  connect(&_wheelZoomEnd, &QTimer::timeout, this, [this] { endZooming(); });
  // Presses reach the content at once (a tile's double click, the overlay controls).
  QScroller* scroller = QScroller::scroller(viewport());
  setUpScroller(*scroller, QScrollerProperties::OvershootAlwaysOff, QScrollerProperties::OvershootAlwaysOff);
  connect(scroller, &QScroller::stateChanged, this, &UIScrollView::onScrollerStateChanged);
  updateScroller();
}

void setUpScroller(QScroller& scroller, QScrollerProperties::OvershootPolicy horizontal,
                   QScrollerProperties::OvershootPolicy vertical) {
  QScrollerProperties properties = scroller.scrollerProperties();
  properties.setScrollMetric(QScrollerProperties::MousePressEventDelay, 0.0);
  properties.setScrollMetric(QScrollerProperties::HorizontalOvershootPolicy, QVariant::fromValue(horizontal));
  properties.setScrollMetric(QScrollerProperties::VerticalOvershootPolicy, QVariant::fromValue(vertical));
  scroller.setScrollerProperties(properties);
}

UIScrollView::~UIScrollView() {
  QScroller::ungrabGesture(viewport());
}

void UIScrollView::setContentSize(QSizeF size) {
  _contentSize = size;
  // The widget takes whole pixels rounded up, so 100.2 by 50 becomes 101 by 50, while contentSize
  // keeps the exact value.
  _content->resize(int(std::ceil(size.width())), int(std::ceil(size.height())));
}

QPointF UIScrollView::contentOffset() const {
  return QPointF(horizontalScrollBar()->value(), verticalScrollBar()->value());
}

void UIScrollView::setContentOffset(QPointF offset, bool animated) {
  QScroller* scroller = QScroller::scroller(viewport());
  if (animated) {
    // The glide is no user drag, so its end reports no deceleration. The flag lets viewportEvent
    // pass the scroll-prepare request made while scrollTo runs, even with scrolling off or a
    // double click held.
    _userDrag = false;
    _scrollingByCode = true;
    scroller->scrollTo(offset);
    _scrollingByCode = false;
    return;
  }
  // A running glide is stopped first so it does not move the bars afterwards; offsets round to
  // whole pixels.
  scroller->stop();
  horizontalScrollBar()->setValue(int(std::lround(offset.x())));
  verticalScrollBar()->setValue(int(std::lround(offset.y())));
}

void UIScrollView::scrollRectToVisible(const QRectF& rect, bool animated) {
  QPointF offset = contentOffset();
  const QSizeF view = viewport()->size();
  // Each axis moves only if the rect sticks out, and then only to the nearer edge: offset 0, a
  // view 300 wide and a rect from 350 to 450 give x = 150.
  if (rect.left() < offset.x())
    offset.setX(rect.left());
  else if (rect.right() > offset.x() + view.width())
    offset.setX(rect.right() - view.width());
  if (rect.top() < offset.y())
    offset.setY(rect.top());
  else if (rect.bottom() > offset.y() + view.height())
    offset.setY(rect.bottom() - view.height());
  // The result stays within the scroll range, so a rect beyond the content stops at the end.
  offset.setX(std::clamp(offset.x(), 0.0, double(horizontalScrollBar()->maximum())));
  offset.setY(std::clamp(offset.y(), 0.0, double(verticalScrollBar()->maximum())));
  setContentOffset(offset, animated);
}

void UIScrollView::setScrollEnabled(bool enabled) {
  if (enabled == _scrollEnabled) return;
  _scrollEnabled = enabled;
  updateScroller();
}

void UIScrollView::setPagingEnabled(bool enabled) {
  _pagingEnabled = enabled;
  updateScroller();
}

void UIScrollView::updateScroller() {
  // The gesture is grabbed once, when scrolling is first enabled, and stays:
  // while scrolling is off the scroller is refused at its start instead
  // (every grab leaves a recogniser behind in Qt).
  if (_scrollEnabled && !_scrollerGrabbed) {
    QScroller::grabGesture(viewport(), QScroller::LeftMouseButtonGesture);
    _scrollerGrabbed = true;
  }
  QScroller* scroller = QScroller::scroller(viewport());
  // Paging snaps horizontally to multiples of the viewport width from 0. resizeEvent calls this
  // again so the pages follow a new width, and a zero width clears the snap positions.
  if (_pagingEnabled && viewport()->width() > 0)
    scroller->setSnapPositionsX(0.0, viewport()->width());
  else
    scroller->setSnapPositionsX(QList<qreal>());
}

bool UIScrollView::isDragging() const {
  return _scrollerState == QScroller::Dragging;
}
bool UIScrollView::isDecelerating() const {
  return _scrollerState == QScroller::Scrolling && _userDrag;
}

void UIScrollView::onScrollerStateChanged(QScroller::State state) {
  const QScroller::State previous = _scrollerState;
  _scrollerState = state;
  switch (state) {
    case QScroller::Dragging:
      if (previous != QScroller::Dragging) {
        _userDrag = true;
        if (_delegate) _delegate->scrollViewWillBeginDragging(this);
      }
      break;
    case QScroller::Scrolling:
      if (previous == QScroller::Dragging && _userDrag && _delegate)
        _delegate->scrollViewWillBeginDecelerating(this);
      break;
    case QScroller::Inactive:
      if (_userDrag) {
        _userDrag = false;
        // Without paging, a drag that goes straight from Dragging to Inactive, with no glide,
        // reports no end.
        if (_delegate && (previous == QScroller::Scrolling || _pagingEnabled))
          _delegate->scrollViewDidEndDecelerating(this);
      }
      break;
    case QScroller::Pressed:
      break;
  }
}

void UIScrollView::resizeEvent(QResizeEvent* event) {
  QScrollArea::resizeEvent(event);
  updateScroller();
}

QWidget* UIScrollView::zoomView() {
  return _delegate ? _delegate->viewForZoomingInScrollView(this) : nullptr;
}

void UIScrollView::setZoomScale(double scale) {
  zoomTo(scale, QRectF(viewport()->rect()).center());
}

void UIScrollView::zoomTo(double scale, QPointF anchor) {
  QWidget* view = zoomView();
  if (!view) return;
  // The upper bound is at least the lower one, so a minimum of 1 and a maximum of 0.5 pin the
  // scale at 1.
  scale = std::clamp(scale, _minimumZoomScale, std::max(_minimumZoomScale, _maximumZoomScale));
  if (scale == _zoomScale) return;
  // The scale-1 geometry is taken each time a zoom leaves scale 1; every other scale is computed
  // from it, not from the current frame.
  if (_zoomScale == 1.0) {
    _zoomBaseFrame = view->geometry();
    _zoomBaseContent = _contentSize;
  }
  // The content point under the anchor stays under it.
  const QPointF point = (contentOffset() + anchor) / _zoomScale;
  _zoomScale = scale;
  const QRectF frame(_zoomBaseFrame.topLeft() * scale, _zoomBaseFrame.size() * scale);
  view->setGeometry(frame.toAlignedRect());
  setContentSize(_zoomBaseContent * scale);
  setContentOffset(point * scale - anchor);
}

void UIScrollView::beginZooming() {
  if (_zooming) return;
  _zooming = true;
  _zoomStartScale = _zoomScale;
  if (_delegate) _delegate->scrollViewWillBeginZooming(this, zoomView());
}

void UIScrollView::endZooming() {
  if (!_zooming) return;
  _zooming = false;
  // Stops the wheel timer so that, once a zoom has ended, the pending timeout cannot end a later
  // zoom.
  _wheelZoomEnd.stop();
  if (_delegate) _delegate->scrollViewDidEndZooming(this, zoomView(), _zoomScale);
}

bool UIScrollView::gestureEvent(QGestureEvent* event) {
  auto* pinch = static_cast<QPinchGesture*>(event->gesture(Qt::PinchGesture));
  if (!pinch || !zoomView()) return false;
  const QPointF centre = viewport()->mapFromGlobal(pinch->centerPoint().toPoint());
  switch (pinch->state()) {
    case Qt::GestureStarted:
      beginZooming();
      break;
    case Qt::GestureUpdated:
      // An update without a seen start still opens a zoom, so begin is reported before any scale
      // change.
      if (!_zooming) beginZooming();
      zoomTo(_zoomStartScale * pinch->totalScaleFactor(), centre);
      break;
    case Qt::GestureFinished:
    case Qt::GestureCanceled:
      // The last factor is applied before the end is reported, so the delegate gets the final
      // scale.
      if (_zooming) zoomTo(_zoomStartScale * pinch->totalScaleFactor(), centre);
      endZooming();
      break;
    default:
      break;
  }
  event->accept(pinch);
  return true;
}

bool UIScrollView::viewportEvent(QEvent* event) {
  switch (event->type()) {
    case QEvent::ScrollPrepare:
      // Refused, the drag goes on to an enclosing scroll view (a tile's
      // picture at zoom 1 leaves dragging to the grid).
      if (!_scrollingByCode && (!_scrollEnabled || _doubleClickHeld)) {
        event->ignore();
        return false;
      }
      break;
    case QEvent::Gesture:
      if (gestureEvent(static_cast<QGestureEvent*>(event))) return true;
      break;
    case QEvent::Wheel: {
      auto* wheel = static_cast<QWheelEvent*>(event);
      if ((wheel->modifiers() & Qt::ControlModifier) && zoomView()) {
        if (!_zooming) beginZooming();
        // A notch is 120 units: one notch up multiplies the scale by 1.25, two down by 1.25^-2 =
        // 0.64, with the wheel position as anchor.
        const double steps = wheel->angleDelta().y() / 120.0;
        zoomTo(_zoomScale * std::pow(kWheelZoomStep, steps), wheel->position());
        _wheelZoomEnd.start();
        wheel->accept();
        return true;
      }
      break;
    }
    case QEvent::MouseButtonDblClick: {
      auto* mouse = static_cast<QMouseEvent*>(event);
      if (mouse->button() != Qt::LeftButton) break;
      _doubleClickHeld = true;
      _doubleClickZooms = false;
      _doubleClickAt = mouse->position();
      // The second press stops any glide so the scroller does not move the content under the zoom;
      // while the press is held, ScrollPrepare is refused.
      if (_scrollerGrabbed) QScroller::scroller(viewport())->stop();
      mouse->accept();
      return true;
    }
    case QEvent::MouseMove: {
      auto* mouse = static_cast<QMouseEvent*>(event);
      if (!_doubleClickHeld) break;
      const double dy = mouse->position().y() - _doubleClickAt.y();
      // Zooming starts only after a vertical move of the platform's drag distance, so a slightly
      // shaky double click still counts as a tap.
      if (!_doubleClickZooms && std::abs(dy) >= QApplication::startDragDistance() && zoomView()) {
        _doubleClickZooms = true;
        beginZooming();
      }
      if (_doubleClickZooms)
        zoomTo(_zoomStartScale * std::pow(2.0, -dy / kDragZoomPixelsPerDoubling), _doubleClickAt);
      mouse->accept();
      return true;
    }
    case QEvent::MouseButtonRelease: {
      auto* mouse = static_cast<QMouseEvent*>(event);
      if (!_doubleClickHeld || mouse->button() != Qt::LeftButton) break;
      _doubleClickHeld = false;
      // A drag that zoomed ends the zoom; one that never passed the drag distance is reported as a
      // double tap.
      if (_doubleClickZooms)
        endZooming();
      else
        emit doubleTapped(mouse->position());
      mouse->accept();
      return true;
    }
    default:
      break;
  }
  return QScrollArea::viewportEvent(event);
}

}  // namespace ui
