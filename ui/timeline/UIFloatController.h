#pragma once
// Base of every overlay control: a view that floats over a channel tile's picture
// and takes touches itself, while touches that miss it go on scrolling and
// zooming the picture beneath.
//
// Qt never delivers mouse or touch events to it (it is transparent for them, the
// way the phone platform's hit test passes over it): the touch router of the
// content view beneath (UIMyGestureRecognizer) feeds it through the four
// onTouches* operations, which a control overrides.
//
// A control sets itself up in its own constructor (the phone platform's
// `initialize` hook) and draws itself in `render`.
//
// Threads: GUI thread only, as every touch delivery.
#include <QInputEvent>
#include <QWidget>

#include "ui/kit/Touch.h"

namespace ui {

class UIFloatController : public QWidget {
  Q_OBJECT
 public:
  explicit UIFloatController(QWidget* parent = nullptr);
  UIFloatController(const QRect& frame, QWidget* parent);

  // The touches taken by the last `touchesSholudBegin`.
  const Touches& RelatedTouches() const { return _RelatedTouches; }

  // Whether the touch lies inside the control's bounds, taken in its own coordinates.
  bool containsTouch(const Touch& touch) const;

  // Takes the touch as the control's only related touch when it lies inside
  // the control (else no touch); answers whether it took it.
  virtual bool touchesSholudBegin(const Touch& touch, QInputEvent* event);

  // Called by the router with the touches routed to this control (never empty)
  // and the Qt event that carried them.
  virtual void onTouchesBegin(const Touches& touches, QInputEvent* event);
  virtual void onTouchesMoved(const Touches& touches, QInputEvent* event);
  virtual void onTouchesEnded(const Touches& touches, QInputEvent* event);
  virtual void onTouchesCancelled(const Touches& touches, QInputEvent* event);

  // Releases what the control holds; its owner calls it when the tile goes away.
  virtual void destory();

 protected:
  // Draws the control; `rect` is the part to repaint.
  virtual void render(QPainter& painter, const QRectF& rect);
  void paintEvent(QPaintEvent* event) override;

 private:
  Touches _RelatedTouches;
};

}  // namespace ui
