/*
 * Gives the overlay base its Qt side: the widget ignores Qt mouse and touch input, touches are
 * tested against its own rect, and each paint hands the repaint area to render. The touch
 * handlers, destory and render do nothing here; subclasses override them.
 */
#include "ui/timeline/UIFloatController.h"

#include <QPaintEvent>
#include <QPainter>

namespace ui {

UIFloatController::UIFloatController(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setAttribute(Qt::WA_AcceptTouchEvents, false);
}

UIFloatController::UIFloatController(const QRect& frame, QWidget* parent) : UIFloatController(parent) {
  setGeometry(frame);
}

bool UIFloatController::containsTouch(const Touch& touch) const {
  // locationIn(this) maps the touch into this widget's coordinates, the same space as rect(),
  // which starts at 0,0.
  return QRectF(rect()).contains(touch.locationIn(this));
}

bool UIFloatController::touchesSholudBegin(const Touch& touch, QInputEvent*) {
  _RelatedTouches.clear();
  if (containsTouch(touch)) _RelatedTouches.push_back(touch);
  return !_RelatedTouches.empty();
}

void UIFloatController::onTouchesBegin(const Touches&, QInputEvent*) {}
void UIFloatController::onTouchesMoved(const Touches&, QInputEvent*) {}
void UIFloatController::onTouchesEnded(const Touches&, QInputEvent*) {}
void UIFloatController::onTouchesCancelled(const Touches&, QInputEvent*) {}
void UIFloatController::destory() {}
void UIFloatController::render(QPainter&, const QRectF&) {}

void UIFloatController::paintEvent(QPaintEvent* event) {
  QWidget::paintEvent(event);
  QPainter painter(this);
  render(painter, QRectF(event->rect()));
}

}  // namespace ui
