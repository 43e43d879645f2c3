#pragma once
// Dispatch queues: the main queue (the Qt main event loop), the global queue
// (a pool of plain threads, large enough for blocking tasks), delayed tasks, repeating
// timers and named background threads.
//
// Threads: `mainQueue()` tasks and timers run on the main thread, one at a time,
// never from inside the call that scheduled them; `globalQueue()` tasks run
// concurrently on pool threads. Both may be used from any thread. "The main
// thread" is the thread the main queue is attached to: the application's thread,
// or the model's own thread (`ModelThread`) in the program.
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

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
// Call once, after the application object is made, on the thread that is to run
// the main queue: the application's thread, or any thread that runs a Qt event
// loop (see ModelThread). Tasks posted from other threads reach that loop through
// a hand-over that the thread sanitizer can follow; sockets, timers and URL
// connections made by main-queue work live on that thread. Until it is called,
// the application's thread is the main thread. A second attachment to another
// thread is refused (logged).
void attachMainQueue();
// The global queue: at least 32 threads, so blocking tasks never starve it.
DispatchQueue& globalQueue();
// Waits until no global-queue task runs or waits, for at most `timeout`; true
// once idle. For the end of a program or a test: pool threads are detached, so
// work still running then would outlive what it uses. Never call it from a
// global-queue task.
bool waitForGlobalQueue(Duration timeout);

// A repeating timer on the main thread; the first run comes after one interval.
std::shared_ptr<DispatchTask> mainTimer(Duration interval, Task task);

// Runs `task` on the main thread and waits for it; runs it at once when called on
// the main thread. Never call it from a task the main thread is waiting for.
// A main thread that has not begun the task within "dispatch.mainSync" (60 s)
// is given up on: the task never runs and the answer is false.
inline constexpr double kMainSyncDeadlineSeconds = 60;
bool mainSync(Task task);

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

// Runs `work` (a request that waits: a blocking HTTP request, a sleep between
// attempts) on the global queue, then `then` with its result on the main queue,
// so the main queue never waits for the network. `work` must keep alive (or copy)
// everything it uses; `then` must check that what it continues is still wanted
// (held weakly, or a generation compared), since a disconnect or `destroy` may
// have come in between. With a `work` that returns nothing, `then` takes nothing.
template <class Work, class Then>
void requestThenMain(Work work, Then then) {
  globalQueue().async([work = std::move(work), then = std::move(then)]() mutable {
    if constexpr (std::is_void_v<std::invoke_result_t<Work&>>) {
      work();
      mainQueue().async([then = std::move(then)]() mutable { then(); });
    } else {
      auto result = work();
      mainQueue().async(
          [then = std::move(then), result = std::move(result)]() mutable { then(std::move(result)); });
    }
  });
}

// The model's own thread: a thread with a Qt event loop of its own that the main
// queue is attached to, so the model (sockets, timers, drivers' state machines)
// runs off the GUI thread. Make it on the application's thread right after the
// application object, before any main-queue work.
class ModelThread {
 public:
  ModelThread();
  ~ModelThread();  // stops the thread
  ModelThread(const ModelThread&) = delete;
  ModelThread& operator=(const ModelThread&) = delete;

  // Starts the thread and attaches the main queue to it; returns once its loop
  // runs. False when the main queue was already attached elsewhere.
  bool start();
  // Ends the thread's loop and joins it. Main-queue work posted afterwards is
  // never run.
  void stop();

 private:
  class Impl;
  std::unique_ptr<Impl> _impl;
};

// A detached background thread with a name (entry points of the "_trd_" kind).
void startThread(const std::string& name, Task task);

}  // namespace platform
