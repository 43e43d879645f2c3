#pragma once
// Dispatch queues: the main queue (the Qt main event loop), the global queue
// (a pool of plain threads, large enough for blocking tasks), delayed tasks, repeating
// timers and named background threads.
//
// Threads: `mainQueue()` tasks and timers run on the main thread, one at a time,
// never from inside the call that scheduled them; `globalQueue()` tasks run
// concurrently on pool threads. Both may be used from any thread.
#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "platform/Timing.h"

namespace platform {

using Task = std::function<void()>;

// Handle of a scheduled task or timer; `cancel` stops it from running (again).
// Cancelling from the queue's own thread is final at once; from another thread
// a run that has already begun finishes.
class DispatchTask {
 public:
  void cancel() { _canceled.store(true); }
  bool isCanceled() const { return _canceled.load(); }

 private:
  std::atomic<bool> _canceled{false};
};

class DispatchQueue {
 public:
  virtual ~DispatchQueue() = default;
  virtual void async(Task task) = 0;
  // Runs `task` once after `delay`.
  virtual std::shared_ptr<DispatchTask> after(Duration delay, Task task) = 0;
};

// The main queue. Needs the application object of the process (the UI's or the
// test main's) to exist; tasks posted before it exists are dropped with a log line.
DispatchQueue& mainQueue();
// Call once on the main thread after the application object is made, so tasks
// posted from other threads reach the main loop through a hand-over that the
// thread sanitizer can follow.
void attachMainQueue();
// The global queue: at least 32 threads, so blocking tasks never starve it.
DispatchQueue& globalQueue();

// A repeating timer on the main thread; the first run comes after one interval.
std::shared_ptr<DispatchTask> mainTimer(Duration interval, Task task);

// Runs `task` on the main thread and waits for it; runs it at once when called on
// the main thread. Never call it from a task the main thread is waiting for.
void mainSync(Task task);

bool isMainThread();

// Runs `method` on `object` at once when called on the main thread; otherwise
// posts it to the main queue, holding the object weakly (a run is skipped when
// the object is gone by then). For objects whose sockets and connections live
// on the main thread; `object` must be owned by a shared pointer (or be inside
// its destructor, where a later run is simply skipped).
template <class T>
void onMainThread(T* object, void (T::*method)()) {
  if (isMainThread()) {
    (object->*method)();
    return;
  }
  auto weak = object->weak_from_this();
  mainQueue().async([weak, method] {
    if (auto alive = weak.lock()) (static_cast<T*>(alive.get())->*method)();
  });
}

// A detached background thread with a name (entry points of the "_trd_" kind).
void startThread(const std::string& name, Task task);

}  // namespace platform
