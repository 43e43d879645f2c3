/*
 * Routes the window's mouse and touch input to registered overlay controls before the view sees
 * it. The filter on the window turns each mouse press or touch point into a Touch through track,
 * which keeps the latest report per id in _down, then calls touchesBegan, touchesMoved and
 * touchesEnded or touchesCancelled; finishEvent then answers whether the event is consumed and
 * resets once _down is empty. touchesBegan gives each touch to the first visible control, in
 * registration order, that contains it and records that control in _capturedControls, and later
 * steps reach only captured controls. _claimed stays set from the first capture until reset, so
 * each later event of that gesture is consumed.
 */
#include "ui/grid/UIMyGestureRecognizer.h"

#include <QMouseEvent>
#include <QPointingDevice>
#include <QTouchEvent>
#include <QWindow>
#include <algorithm>

namespace ui {
namespace {

// Takes out of `remaining` the touches inside `control` and answers them.
Touches takeHits(Touches& remaining, const UIFloatController& control) {
  Touches hits;
  auto inside = [&](const Touch& touch) { return control.containsTouch(touch); };
  // Copying and then erasing with the same predicate splits the touches: with A and B where only A
  // is inside, hits becomes {A} and remaining {B}.
  std::copy_if(remaining.begin(), remaining.end(), std::back_inserter(hits), inside);
  std::erase_if(remaining, inside);
  return hits;
}

// Only touch screens and touch pads count; an event with no device counts as not from touch.
bool isFromTouchDevice(const QInputEvent* event) {
  const QInputDevice* device = event->device();
  if (!device) return false;
  return device->type() == QInputDevice::DeviceType::TouchScreen ||
         device->type() == QInputDevice::DeviceType::TouchPad;
}

}  // namespace

UIMyGestureRecognizer::UIMyGestureRecognizer(QWidget* view) : QObject(view), _view(view) {
  view->setAttribute(Qt::WA_AcceptTouchEvents);
  // The filter on the view only follows Show and ParentChange to find the window again; input
  // itself is taken on the window.
  view->installEventFilter(this);
  // Before the view's window is created windowHandle gives null, so _window stays null until a
  // later Show attaches it.
  attachToWindow();
}

void UIMyGestureRecognizer::attachToWindow() {
  QWindow* window = _view->window()->windowHandle();
  // The same window, null included, keeps the filters and the running gesture as they are.
  if (window == _window) return;
  if (_window) _window->removeEventFilter(this);
  // Moving to another window drops the running gesture, whose fingers in _down belong to the old
  // one.
  reset();
  _window = window;
  if (_window) _window->installEventFilter(this);
}

bool UIMyGestureRecognizer::isOnView(QPointF windowPosition) const {
  if (!_view->isVisible()) return false;
  QWidget* top = _view->window();
  const QPoint point = windowPosition.toPoint();
  QWidget* hit = top->childAt(point);
  // childAt gives null on the top widget's own area, so a point inside its rect with no child
  // under it counts as the top widget itself.
  if (!hit && top->rect().contains(point)) hit = top;
  return hit && (hit == _view || _view->isAncestorOf(hit));
}

void UIMyGestureRecognizer::addController(UIFloatController* control) {
  _controls.emplace_back(control);
}

void UIMyGestureRecognizer::touchesBegan(const Touches& touches, QInputEvent* event) {
  // Touches that no control contains are dropped here; the view gets them only when the event is
  // not consumed.
  Touches remaining = touches;
  const auto controls = _controls;  // a control may register another while called
  for (const auto& control : controls) {
    if (!control || control->isHidden()) continue;
    Touches hits = takeHits(remaining, *control);
    if (hits.empty()) continue;
    control->onTouchesBegin(hits, event);
    // A control hit in two calls is pushed twice; the first copy then takes all its touches in
    // later steps, so the second gets none.
    _capturedControls.push_back(control);
  }
  if (!_capturedControls.empty()) {
    // Each capture puts the state back to Possible; only touchesMoved moves it on, to Changed.
    _state = State::Possible;
    _claimed = true;
  }
}

void UIMyGestureRecognizer::touchesMoved(const Touches& touches, QInputEvent* event) {
  if (_state == State::Ended || _state == State::Cancelled || _capturedControls.empty()) return;
  Touches remaining = touches;
  const auto captured = _capturedControls;
  for (const auto& control : captured) {
    if (!control) continue;
    Touches hits = takeHits(remaining, *control);
    if (!hits.empty()) control->onTouchesMoved(hits, event);
  }
  // Changed only when a control took a moved touch: with 2 moved touches and 1 taken, remaining
  // holds 1, which is less than 2.
  if (remaining.size() < touches.size()) _state = State::Changed;
}

void UIMyGestureRecognizer::touchesEnded(const Touches& touches, QInputEvent* event) {
  finishTouches(touches, event, &UIFloatController::onTouchesEnded, State::Ended);
}

void UIMyGestureRecognizer::touchesCancelled(const Touches& touches, QInputEvent* event) {
  finishTouches(touches, event, &UIFloatController::onTouchesCancelled, State::Cancelled);
}

void UIMyGestureRecognizer::finishTouches(const Touches& touches, QInputEvent* event, TouchCall call,
                                          State endState) {
  if (_state == State::Ended || _state == State::Cancelled || _capturedControls.empty()) return;
  Touches remaining = touches;
  std::vector<UIFloatController*> finished;
  const auto captured = _capturedControls;
  for (const auto& control : captured) {
    if (!control) continue;
    Touches hits = takeHits(remaining, *control);
    if (hits.empty()) continue;
    ((*control).*call)(hits, event);
    finished.push_back(control);
  }
  // A control is released with the first of its touches that ends, even when it
  // still holds others.
  std::erase_if(_capturedControls, [&](const QPointer<UIFloatController>& control) {
    // Controls destroyed meanwhile are dropped too, so a deleted control cannot keep the gesture
    // open.
    return !control || std::find(finished.begin(), finished.end(), control.data()) != finished.end();
  });
  // With two controls holding touches, the first to finish leaves the state alone; only releasing
  // the last sets Ended or Cancelled.
  if (_capturedControls.empty()) _state = endState;
}

void UIMyGestureRecognizer::reset() {
  // _down is cleared too, so after a reset mid-gesture later updates and releases of those ids are
  // not known and are ignored.
  _capturedControls.clear();
  _state = State::Possible;
  _claimed = false;
  _down.clear();
}

bool UIMyGestureRecognizer::eventFilter(QObject* watched, QEvent* event) {
  if (watched == _view) {
    // The view's window exists once the view shows, and changes with its parent.
    if (event->type() == QEvent::Show || event->type() == QEvent::ParentChange) attachToWindow();
    return false;
  }
  // Events of any other object, child widgets included, pass on untouched.
  if (watched != _window) return false;
  bool consumed = false;
  switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::MouseButtonRelease:
      consumed = handleMouse(static_cast<QMouseEvent*>(event));
      break;
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TouchCancel:
      consumed = handleTouch(static_cast<QTouchEvent*>(event));
      break;
    default:
      break;
  }
  // A consumed touch-begin must count as accepted, so the rest of its sequence
  // comes to the view.
  if (consumed) event->accept();
  // Returning true stops Qt from delivering the event to the window's widgets.
  return consumed;
}

Touch UIMyGestureRecognizer::track(int id, const QPointF& globalPosition, quint64 timestamp) {
  auto found = _down.find(id);
  // The third value is the position last recorded for this id, or the current position when the id
  // is new.
  Touch touch{id, globalPosition, found != _down.end() ? found->second.globalPosition : globalPosition,
              timestamp};
  _down[id] = touch;
  return touch;
}

bool UIMyGestureRecognizer::handleMouse(QMouseEvent* event) {
  // Mouse events Qt makes from a touch nobody took are that touch again.
  if (isFromTouchDevice(event)) return false;
  const bool mouseDown = _down.count(Touch::kMouseId) > 0;
  switch (event->type()) {
    case QEvent::MouseButtonPress: {
      // Other buttons never start a gesture, but are swallowed while a claimed mouse gesture runs.
      if (event->button() != Qt::LeftButton) return mouseDown && _claimed;
      if (mouseDown) reset();  // a release went astray: this press starts afresh
      // A press off the view does not record the mouse, so the moves and the release after it pass
      // through.
      if (!isOnView(event->position())) return false;
      Touch touch = track(Touch::kMouseId, event->globalPosition(), event->timestamp());
      touchesBegan({touch}, event);
      break;
    }
    case QEvent::MouseButtonDblClick:
      // Qt's second report of the press that has just begun.
      return mouseDown && _claimed;
    case QEvent::MouseMove: {
      if (!mouseDown) return false;
      Touch touch = track(Touch::kMouseId, event->globalPosition(), event->timestamp());
      touchesMoved({touch}, event);
      break;
    }
    case QEvent::MouseButtonRelease: {
      if (!mouseDown || event->button() != Qt::LeftButton) return mouseDown && _claimed;
      Touch touch = track(Touch::kMouseId, event->globalPosition(), event->timestamp());
      // Erased before touchesEnded, so finishEvent can find _down empty and end the gesture.
      _down.erase(Touch::kMouseId);
      touchesEnded({touch}, event);
      break;
    }
    default:
      return false;
  }
  return finishEvent();
}

bool UIMyGestureRecognizer::handleTouch(QTouchEvent* event) {
  // A touch sequence begins afresh on the window: fingers of an earlier one
  // whose end never came are gone.
  if (event->type() == QEvent::TouchBegin && !_down.count(Touch::kMouseId)) reset();
  Touches began, moved, ended;
  for (const QEventPoint& point : event->points()) {
    const int id = point.id();
    const bool known = _down.count(id) > 0;
    switch (point.state()) {
      case QEventPoint::Pressed:
        // A finger landing off the view is never tracked, so its updates and release are ignored
        // as well.
        if (!isOnView(point.position())) break;
        began.push_back(track(id, point.globalPosition(), event->timestamp()));
        break;
      case QEventPoint::Updated:
        if (known) moved.push_back(track(id, point.globalPosition(), event->timestamp()));
        break;
      case QEventPoint::Released:
        if (known) {
          ended.push_back(track(id, point.globalPosition(), event->timestamp()));
          _down.erase(id);
        }
        break;
      default:
        break;
    }
  }
  // A cancel cancels every tracked finger, not only those listed in the event; the mouse entry
  // stays.
  if (event->type() == QEvent::TouchCancel) {
    Touches cancelled;
    for (auto& [id, touch] : _down)
      if (id != Touch::kMouseId) cancelled.push_back(touch);
    std::erase_if(_down, [](const auto& entry) { return entry.first != Touch::kMouseId; });
    touchesCancelled(cancelled, event);
    return finishEvent();
  }
  if (!began.empty()) touchesBegan(began, event);
  if (!moved.empty()) touchesMoved(moved, event);
  if (!ended.empty()) touchesEnded(ended, event);
  return finishEvent();
}

bool UIMyGestureRecognizer::finishEvent() {
  // _claimed is read before reset clears it, so the event that lifts the last finger is still
  // consumed.
  const bool consumed = _claimed;
  if (_down.empty()) reset();
  return consumed;
}

}  // namespace ui
