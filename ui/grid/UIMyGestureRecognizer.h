#pragma once
// The touch router of a tile's zoomable content view: it sees every touch on
// that view first (mouse presses count as one touch), hands each new touch to
// the first visible registered overlay control that contains it, follows those
// touches until they end, and keeps the view's own scrolling, zooming and double
// tap from acting while a control holds touches.
//
// It watches the input of the view's window, ahead of Qt's delivery to widgets,
// so it decides before anything of the view (its own handlers, QScroller,
// QPinchGesture, its double click) has seen a touch: a touch that begins on the
// view (Qt's hit test passes over the overlay controls) is the router's, and an
// event carrying touches of a gesture in which a control took a touch is
// consumed. Input must therefore come through the window (the window system,
// or QTest given the window), not be sent to a widget directly.
//
// A gesture runs from the first finger down to the moment every finger is up,
// when the router resets; a control that took one touch of a gesture keeps the
// view's own handling out for the rest of that gesture (and, while it runs,
// other fingers on the same window go unanswered too).
//
// Threads: GUI thread only.
#include <QObject>
#include <QPointer>
#include <map>
#include <vector>

#include "ui/kit/Touch.h"
#include "ui/timeline/UIFloatController.h"

class QMouseEvent;
class QTouchEvent;
class QWindow;

namespace ui {

class UIMyGestureRecognizer : public QObject {
  Q_OBJECT
 public:
  // The phone platform's gesture-recogniser states, with their numbers.
  enum class State { Possible = 0, Began = 1, Changed = 2, Ended = 3, Cancelled = 4, Failed = 5 };

  // Attaches the router to `view` (the content view), which becomes its parent;
  // it starts watching once the view's window exists (the view is shown).
  explicit UIMyGestureRecognizer(QWidget* view);

  // Registers an overlay control; controls registered first win overlaps.
  // The control stays owned by its parent widget; there is no removal.
  void addController(UIFloatController* control);

  // The routing steps, fed by the event filter (public for views that feed
  // touches of their own).
  void touchesBegan(const Touches& touches, QInputEvent* event);
  void touchesMoved(const Touches& touches, QInputEvent* event);
  void touchesEnded(const Touches& touches, QInputEvent* event);
  void touchesCancelled(const Touches& touches, QInputEvent* event);
  // Ends the gesture: no control holds touches any more.
  void reset();

  // True exactly while no control holds touches.
  bool canBePreventedByGestureRecognizer() const { return _capturedControls.empty(); }
  // True exactly while a control holds touches.
  bool canPreventGestureRecognizer() const { return !_capturedControls.empty(); }

  State state() const { return _state; }
  QWidget* view() const { return _view; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void attachToWindow();
  // Whether a point of the window lies on the view (or a view inside it).
  bool isOnView(QPointF windowPosition) const;
  bool handleMouse(QMouseEvent* event);
  bool handleTouch(QTouchEvent* event);
  // Ends the gesture once no finger is down; answers whether the event that
  // got here is kept from the view.
  bool finishEvent();
  using TouchCall = void (UIFloatController::*)(const Touches&, QInputEvent*);
  void finishTouches(const Touches& touches, QInputEvent* event, TouchCall call, State endState);
  Touch track(int id, const QPointF& globalPosition, quint64 timestamp);

  QWidget* _view;
  QPointer<QWindow> _window;  // the view's window, whose input the router sees first
  std::vector<QPointer<UIFloatController>> _capturedControls;
  std::vector<QPointer<UIFloatController>> _controls;
  State _state = State::Possible;
  std::map<int, Touch> _down;  // fingers down in the running gesture
  bool _claimed = false;       // a control took a touch of the running gesture
};

}  // namespace ui
