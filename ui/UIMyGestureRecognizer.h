#pragma once
// The touch router of a tile's zoomable content view: it sees every touch on
// that view first (mouse presses count as one touch), hands each new touch to
// the first visible registered overlay control that contains it, follows those
// touches until they end, and keeps the view's own scrolling, zooming and double
// tap from acting while a control holds touches.
//
// It is an event filter on the view. An event whose touches a control took is
// consumed there, so the view's own mouse and touch handlers (the panning,
// zooming and double-tap handling of the content view) never see it; the view
// accepts touch events once a router is attached. Recognisers that Qt's gesture
// framework runs before any event filter (QPinchGesture, QScroller) must ask
// `canPreventGestureRecognizer()` before acting.
//
// A gesture runs from the first finger down to the moment every finger is up,
// when the router resets; a control that took one touch of a gesture keeps the
// view's own handling out for the rest of that gesture.
//
// Threads: GUI thread only.
#include <QObject>
#include <QPointer>
#include <map>
#include <vector>

#include "ui/UIFloatController.h"
#include "ui/kit/Touch.h"

class QMouseEvent;
class QTouchEvent;

namespace ui {

class UIMyGestureRecognizer : public QObject {
  Q_OBJECT
 public:
  // The phone platform's gesture-recogniser states, with their numbers.
  enum class State { Possible = 0, Began = 1, Changed = 2, Ended = 3, Cancelled = 4, Failed = 5 };

  // Attaches the router to `view` (the content view), which becomes its parent.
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
  bool handleMouse(QMouseEvent* event);
  bool handleTouch(QTouchEvent* event);
  // Ends the gesture once no finger is down; answers whether the event that
  // got here is kept from the view.
  bool finishEvent();
  using TouchCall = void (UIFloatController::*)(const Touches&, QInputEvent*);
  void finishTouches(const Touches& touches, QInputEvent* event, TouchCall call, State endState);
  Touch track(int id, const QPointF& globalPosition, quint64 timestamp);

  QWidget* _view;
  std::vector<QPointer<UIFloatController>> _capturedControls;
  std::vector<QPointer<UIFloatController>> _controls;
  State _state = State::Possible;
  std::map<int, Touch> _down;  // fingers down in the running gesture
  bool _claimed = false;       // a control took a touch of the running gesture
};

}  // namespace ui
