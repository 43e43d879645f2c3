/*
 * Drives a socket's steps. `schedule` posts at most one step at a time through the thread's
 * poster. `step` runs `process` and posts again while it reports more work. A step that arrives
 * during a delegate callback is held until `callback` finishes. Timers made here belong to the
 * loop and are deleted with it.
 */
#include "platform/SocketStepLoop.h"

#include <QThread>
#include <QTimer>
#include <cmath>

#include "platform/Log.h"
#include "platform/ThreadPoster.h"

namespace platform {

SocketStepLoop::SocketStepLoop(const char* name)
    : _name(name), _poster(ThreadPoster::forCurrentThread()), _thread(QThread::currentThread()) {}

SocketStepLoop::~SocketStepLoop() {
  for (QTimer* timer : _timers) delete timer;
}

void SocketStepLoop::schedule() {
  if (_stepPosted) return;
  _stepPosted = true;
  std::weak_ptr<SocketStepLoop> weak = weak_from_this();
  if (!_poster) {
    _stepPosted = false;
    log("no event loop to deliver to");
    return;
  }
  _poster->post([weak] {
    if (auto self = weak.lock()) self->step();
  });
}

void SocketStepLoop::step() {
  // Cleared first so that anything `process` notes can post the next step.
  _stepPosted = false;
  if (_inCallback) {
    // A callback runs a nested event loop: go on once it has returned.
    _stepDeferred = true;
    return;
  }
  auto keepAlive = shared_from_this();  // the delegate may destroy the socket
  if (process()) schedule();
}

void SocketStepLoop::checkThread(const char* operation) const {
  if (QThread::currentThread() != _thread) log(std::string(operation) + " called off the socket's thread");
}

void SocketStepLoop::log(const std::string& text) const {
  platform::log(std::string(_name) + ": " + text);
}

QTimer* SocketStepLoop::makeTimer(std::function<void()> onTimeout) {
  auto* timer = new QTimer();
  timer->setSingleShot(true);
  timer->setTimerType(Qt::PreciseTimer);
  QObject::connect(timer, &QTimer::timeout, timer, std::move(onTimeout));
  _timers.push_back(timer);
  return timer;
}

QTimer* SocketStepLoop::makeStepTimer(bool& due) {
  return makeTimer([this, &due] {
    due = true;
    schedule();
  });
}

void SocketStepLoop::startTimer(QTimer* timer, std::string_view name, Duration production) {
  timer->stop();
  // A zero, negative or NaN duration leaves the timer stopped.
  if (!(production.count() > 0)) return;
  // Rounded up so a delay never fires early: 0.0012 s is 1.2 ms, started as 2 ms.
  double ms = std::ceil(Timing::current()->delay(name, production).count() * 1000.0);
  if (!(ms > 0)) ms = 0;
  // Held below the int range that `QTimer::start` takes.
  if (ms > 2e9) ms = 2e9;
  timer->start(static_cast<int>(ms));
}

}  // namespace platform
