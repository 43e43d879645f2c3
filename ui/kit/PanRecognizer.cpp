/*
 * Turns mouse events on one view, read through an event filter, into pan states. A left press arms
 * it, moves past kSlop begin the pan and then change it, and the release ends it, or fails it if
 * it never began. moveTo records the last position and a speed taken from the time between moves.
 * Ended, Cancelled and Failed are emitted, then the state returns to Possible without a signal.
 */
#include "ui/kit/PanRecognizer.h"

#include <QLineF>
#include <QMouseEvent>

namespace ui {

PanRecognizer::PanRecognizer(QWidget* view) : QObject(view), _view(view) {
  view->installEventFilter(this);
}

PanRecognizer::~PanRecognizer() {
  if (_view) _view->removeEventFilter(this);
}

void PanRecognizer::setEnabled(bool enabled) {
  _enabled = enabled;
  // Disabling the recogniser during a press drops that press: a running pan is reported as
  // Cancelled, and the state goes back to Possible without a signal.
  if (enabled || !_pressed) return;
  _pressed = false;
  if (_state == State::Began || _state == State::Changed) setState(State::Cancelled);
  _state = State::Possible;
}

void PanRecognizer::setState(State state) {
  _state = state;
  emit changed();
}

void PanRecognizer::moveTo(QPointF position) {
  const platform::TimePoint now = platform::now();
  const double dt = std::chrono::duration<double>(now - _lastMove).count();
  // Two moves stamped at the same instant keep the last speed.
  if (dt > 0) _velocity = (position - _last) / dt;
  _last = position;
  _lastMove = now;
}

bool PanRecognizer::eventFilter(QObject* watched, QEvent* event) {
  if (watched != _view || !_enabled) return false;
  const auto type = event->type();
  if (type != QEvent::MouseButtonPress && type != QEvent::MouseButtonDblClick &&
      type != QEvent::MouseButtonRelease && type != QEvent::MouseMove) {
    return false;
  }
  auto* mouse = static_cast<QMouseEvent*>(event);
  const QPointF position = _view->mapFromGlobal(mouse->globalPosition());
  switch (type) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
      if (mouse->button() != Qt::LeftButton) return false;
      _pressed = true;
      _state = State::Possible;
      _pressAt = _last = position;
      _velocity = QPointF();
      _lastMove = platform::now();
      return true;  // the view takes the press, so the moves come to it
    case QEvent::MouseMove:
      if (!_pressed) return false;
      moveTo(position);
      if (_state == State::Possible) {
        // A press that has moved 6 across and 8 down (distance 10) stays Possible; a move of 7 and
        // 8 (about 10.6) begins the pan.
        if (QLineF(_pressAt, position).length() > kSlop) setState(State::Began);
      } else {
        setState(State::Changed);
      }
      return true;
    default:
      if (!_pressed || mouse->button() != Qt::LeftButton) return false;
      _pressed = false;
      if (_state == State::Possible) {
        setState(State::Failed);
      } else {
        // The release point counts as a move only when it differs from the last one. If more than
        // kRestSeconds passed since the last move, the speed is zeroed.
        if (position != _last) moveTo(position);
        const double rested = std::chrono::duration<double>(platform::now() - _lastMove).count();
        if (rested > kRestSeconds) _velocity = QPointF();
        setState(State::Ended);
      }
      _state = State::Possible;
      return true;
  }
}

}  // namespace ui
