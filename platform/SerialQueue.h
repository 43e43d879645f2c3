#pragma once
// A serial queue over the global queue: tasks run one at a time, in the order
// they were given, on a global-queue thread. No thread is held while the queue
// is empty, and a task never waits for another pool task: the queue drains
// itself from one pool task at a time.
//
// For work that blocks on a device (a recorder's lookup, a timeline request)
// and must not pile up threads.
//
// Threads: `async` and `after` from any thread; tasks on global-queue threads,
// never two of one queue at once. A task still queued when the last owner lets
// go of the queue still runs.
#include <deque>
#include <memory>
#include <mutex>

#include "platform/Dispatch.h"

namespace platform {

class SerialQueue : public DispatchQueue, public std::enable_shared_from_this<SerialQueue> {
 public:
  static std::shared_ptr<SerialQueue> make();

  void async(Task task) override;
  // Queues `task` after `delay` (behind whatever is queued by then).
  std::shared_ptr<DispatchTask> after(Duration delay, Task task) override;

 private:
  SerialQueue() = default;
  void drain();

  std::mutex _mutex;
  std::deque<Task> _tasks;
  bool _draining = false;
};

}  // namespace platform
