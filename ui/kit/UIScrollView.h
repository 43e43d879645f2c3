#pragma once
// A scroll view: a content widget larger than the view, moved by dragging with
// kinetic gliding (QScroller), optionally settling on whole pages, and
// optionally zooming one view of the content between two scales.
//
// Zooming is driven by a pinch on a touch screen (QPinchGesture), by the wheel
// with Ctrl held (a run of wheel steps is one zoom, ended after a short pause)
// and by a double click whose second press is dragged up (in) or down (out).
// A double click that is not dragged is reported as `doubleTapped`.
//
// A zoomed view keeps its place in the content at the scale: its frame at
// scale s is its frame at scale 1 times s, and the content size follows.
//
// Threads: GUI thread only.
#include <QElapsedTimer>
#include <QPointF>
#include <QScrollArea>
#include <QScroller>
#include <QScrollerProperties>
#include <QSizeF>
#include <QTimer>

#include "ui/kit/UIScrollViewDelegate.h"

class QGestureEvent;

namespace ui {

// Sets a scroller up as the kit's scroll views use it: a press reaches the
// content at once, and each direction overshoots by the policy given.
void setUpScroller(QScroller& scroller, QScrollerProperties::OvershootPolicy horizontal,
                   QScrollerProperties::OvershootPolicy vertical);

class UIScrollView : public QScrollArea {
  Q_OBJECT

 public:
  explicit UIScrollView(QWidget* parent = nullptr);
  ~UIScrollView() override;

  // The widget that holds the content; add children to it.
  QWidget* contentView() const { return _content; }
  QSizeF contentSize() const { return _contentSize; }
  void setContentSize(QSizeF size);
  QPointF contentOffset() const;
  // Moves the content; an animated move glides there without reporting a drag
  // or a deceleration to the delegate.
  void setContentOffset(QPointF offset, bool animated = false);
  // Scrolls just enough for `rect` (content coordinates) to be visible.
  void scrollRectToVisible(const QRectF& rect, bool animated);

  UIScrollViewDelegate* delegate() const { return _delegate; }
  void setDelegate(UIScrollViewDelegate* delegate) { _delegate = delegate; }

  bool isScrollEnabled() const { return _scrollEnabled; }
  void setScrollEnabled(bool enabled);
  bool isPagingEnabled() const { return _pagingEnabled; }
  void setPagingEnabled(bool enabled);

  double zoomScale() const { return _zoomScale; }
  void setZoomScale(double scale);
  double minimumZoomScale() const { return _minimumZoomScale; }
  double maximumZoomScale() const { return _maximumZoomScale; }
  void setMinimumZoomScale(double scale) { _minimumZoomScale = scale; }
  void setMaximumZoomScale(double scale) { _maximumZoomScale = scale; }
  // True from the start of a zoom gesture to its end.
  bool isZooming() const { return _zooming; }

  bool isDragging() const;
  bool isDecelerating() const;

 signals:
  void doubleTapped(QPointF position);

 protected:
  bool viewportEvent(QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  QWidget* zoomView();
  void zoomTo(double scale, QPointF anchorInViewport);
  void beginZooming();
  void endZooming();
  bool gestureEvent(QGestureEvent* event);
  void onScrollerStateChanged(QScroller::State state);
  void updateScroller();

  QWidget* _content;
  QSizeF _contentSize;
  UIScrollViewDelegate* _delegate = nullptr;
  bool _scrollEnabled = true;
  bool _pagingEnabled = false;
  double _zoomScale = 1.0;
  double _minimumZoomScale = 1.0;
  double _maximumZoomScale = 1.0;
  QRectF _zoomBaseFrame;    // the zoomed view's frame at scale 1
  QSizeF _zoomBaseContent;  // the content size at scale 1
  bool _zooming = false;
  double _zoomStartScale = 1.0;
  QTimer _wheelZoomEnd;
  // Double click, then drag: zoom.
  bool _doubleClickHeld = false;
  bool _doubleClickZooms = false;
  QPointF _doubleClickAt;
  QScroller::State _scrollerState = QScroller::Inactive;
  bool _userDrag = false;  // the running scroller movement began with a drag
  bool _scrollerGrabbed = false;
  bool _scrollingByCode = false;
};

}  // namespace ui
