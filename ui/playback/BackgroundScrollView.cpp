/*
 * Paints the screen white, then lays an unframed scroll view over the screen's current rect, with
 * fixed-size content; the content and viewport do not fill, so the white shows through.
 */
#include "ui/playback/BackgroundScrollView.h"

#include <QScrollArea>

namespace ui {

QScrollArea* makeBackgroundScrollView(QWidget* screen, QSize contentSize) {
  screen->setAutoFillBackground(true);
  QPalette white = screen->palette();
  white.setColor(QPalette::Window, Qt::white);
  screen->setPalette(white);
  auto* view = new QScrollArea(screen);
  view->setFrameShape(QFrame::NoFrame);
  // The content keeps contentSize rather than following the viewport.
  view->setWidgetResizable(false);
  auto* content = new QWidget;
  content->resize(contentSize);
  view->setWidget(content);
  // setWidget makes the content paint its background.
  content->setAutoFillBackground(false);
  view->viewport()->setAutoFillBackground(false);
  view->setGeometry(screen->rect());
  return view;
}

}  // namespace ui
