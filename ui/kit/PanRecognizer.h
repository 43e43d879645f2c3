#pragma once
// A pan recogniser on a view, as the platform's: one finger (or the mouse)
// pressed on the view and moved further than a few pixels begins a pan; each
// later move is a change, the release ends it. `translation` is how far the
// finger has moved since it was pressed; `velocity` is its speed at the last
// move in points per second (kept when two moves come at the same instant,
// and zero when the finger rested before it was lifted). Times come from the
// injectable clock.
//
// Only the primary finger is followed: Qt turns it into the mouse events this
// recogniser reads, so a second finger neither begins nor changes a pan.
//
// `changed` is emitted on every state change and on every change of a running
// pan; the receiver reads `state`, `translation` and `velocity`.
//
// Threads: GUI thread only.
#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QWidget>

#include "platform/Timing.h"

namespace ui {

class PanRecognizer : public QObject {
  Q_OBJECT

 public:
  enum class State { Possible, Began, Changed, Ended, Cancelled, Failed };
  static constexpr double kSlop = 10.0;
  // A release longer than this after the last move has no speed.
  static constexpr double kRestSeconds = 0.1;

  explicit PanRecognizer(QWidget* view);
  ~PanRecognizer() override;

  QWidget* view() const { return _view; }
  State state() const { return _state; }
  // In the view's coordinates, since the press.
  QPointF translation() const { return _last - _pressAt; }
  QPointF velocity() const { return _velocity; }
  void setEnabled(bool enabled);
  bool isEnabled() const { return _enabled; }

 signals:
  void changed();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void moveTo(QPointF position);
  void setState(State state);

  QPointer<QWidget> _view;
  bool _enabled = true;
  bool _pressed = false;
  State _state = State::Possible;
  QPointF _pressAt, _last, _velocity;
  platform::TimePoint _lastMove{};
};

}  // namespace ui
