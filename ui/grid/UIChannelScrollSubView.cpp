/*
 * Enables touch events on the content view's viewport and attaches a router to it; added controls
 * are kept weakly here and also registered with that router.
 */
#include "ui/grid/UIChannelScrollSubView.h"

namespace ui {

UIChannelScrollSubView::UIChannelScrollSubView(const QRect& frame, QWidget* parent)
    : UIScrollView(parent), _mgr(nullptr) {
  setGeometry(frame);
  viewport()->setAttribute(Qt::WA_AcceptTouchEvents);
  _mgr = new UIMyGestureRecognizer(viewport());
}

void UIChannelScrollSubView::addController(UIFloatController* control) {
  _controls.emplace_back(control);
  _mgr->addController(control);
}

}  // namespace ui
