#include "ui/kit/TapRecognizer.h"

#include <QApplication>
#include <QLineF>
#include <QMouseEvent>

namespace ui {

TapRecognizer::TapRecognizer(QWidget* view) : QObject(view), _view(view) {
  // The views inside `view` (tiles, their scroll views) come and go; watching
  // the application's events sees the presses that reach any of them.
  qApp->installEventFilter(this);
}

TapRecognizer::~TapRecognizer() {
  if (qApp) qApp->removeEventFilter(this);
}

bool TapRecognizer::inView(QObject* object) const {
  auto* widget = qobject_cast<QWidget*>(object);
  return widget && _view && (widget == _view || _view->isAncestorOf(widget));
}

bool TapRecognizer::eventFilter(QObject* watched, QEvent* event) {
  const auto type = event->type();
  if (type != QEvent::MouseButtonPress && type != QEvent::MouseButtonDblClick &&
      type != QEvent::MouseButtonRelease && type != QEvent::MouseMove) {
    return false;
  }
  if (!_enabled || !inView(watched)) return false;
  auto* mouse = static_cast<QMouseEvent*>(event);
  // An event a child ignores travels on to its parents: count it once.
  if (event == _lastEvent && mouse->timestamp() == _lastTimestamp) return false;
  _lastEvent = event;
  _lastTimestamp = mouse->timestamp();
  switch (type) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
      if (mouse->button() == Qt::LeftButton) {
        _pressed = true;
        _pressAt = mouse->globalPosition();
      }
      break;
    case QEvent::MouseMove:
      if (_pressed && QLineF(_pressAt, mouse->globalPosition()).length() > kSlop) _pressed = false;
      break;
    default:
      if (_pressed && mouse->button() == Qt::LeftButton) {
        _pressed = false;
        if (QLineF(_pressAt, mouse->globalPosition()).length() <= kSlop && _view) {
          emit tapped(_view->mapFromGlobal(mouse->globalPosition()));
        }
      }
      break;
  }
  return false;
}

}  // namespace ui
