/*
 * Places the scroll view at its frame; its viewport accepts touch events.
 */
#include "ui/UIChannelScrollSubView.h"

namespace ui {

UIChannelScrollSubView::UIChannelScrollSubView(const QRect& frame, QWidget* parent) : UIScrollView(parent) {
  setGeometry(frame);
  viewport()->setAttribute(Qt::WA_AcceptTouchEvents);
}

}  // namespace ui
