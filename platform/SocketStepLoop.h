#pragma once
// The step loop behind the sockets: one piece of work and at most one delegate
// callback per turn of the socket's event loop, never from inside the call that
// caused it. A socket's machinery derives from it (through SocketStepper) and
// says what one step does (`process`); Qt's events, the timers and the owner's
// calls only take note and `schedule` a step. A callback that runs a nested
// event loop holds the next step back until it has returned, so callbacks never
// nest.
//
// Threads: a step loop belongs to the thread that made it, which must run an event
// loop. Steps go through that thread's poster, the same queue as the main
// queue's tasks on the main thread: work a callback posts runs before the next
// step.
//
// Lifetime: the machinery is held by a shared pointer; a posted step keeps it
// alive while it runs (the delegate may destroy the socket inside a callback),
// and a step posted for machinery already gone does nothing.
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Timing.h"

class QThread;
class QTimer;

namespace platform {

class ThreadPoster;

class SocketStepLoop : public std::enable_shared_from_this<SocketStepLoop> {
 public:
  SocketStepLoop(const SocketStepLoop&) = delete;
  SocketStepLoop& operator=(const SocketStepLoop&) = delete;

 protected:
  // `name` starts the log lines ("AsyncSocket").
  explicit SocketStepLoop(const char* name);
  virtual ~SocketStepLoop();

  // One piece of work with at most one callback; true when more may follow.
  virtual bool process() = 0;

  // Posts a step unless one is already posted.
  void schedule();

  // Runs one delegate callback; a step that comes due meanwhile waits until the
  // callback has returned.
  template <class Call>
  void callback(Call&& call) {
    _inCallback = true;
    call();
    _inCallback = false;
    if (_stepDeferred) {
      _stepDeferred = false;
      schedule();
    }
  }

  // Logs an operation called off the socket's thread.
  void checkThread(const char* operation) const;
  void log(const std::string& text) const;

  // A single-shot precise timer that calls `onTimeout` on this thread. The
  // loop owns it and deletes it last, once nothing can fire it any more.
  QTimer* makeTimer(std::function<void()> onTimeout);
  // The same for a timer whose time-out sets `due` and schedules a step, which
  // then deals with it.
  QTimer* makeStepTimer(bool& due);
  // Starts `timer` for the `production` duration scaled through
  // `Timing::current()->delay(name, ...)`; none for zero or less.
  static void startTimer(QTimer* timer, std::string_view name, Duration production);

 private:
  void step();

  const char* _name;
  std::shared_ptr<ThreadPoster> _poster;
  QThread* _thread;
  std::vector<QTimer*> _timers;
  bool _stepPosted = false;
  bool _inCallback = false;
  bool _stepDeferred = false;
};

}  // namespace platform
