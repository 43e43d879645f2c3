#pragma once
// A fixed set of plain threads that run tasks in the order they were posted,
// for work that only computes (decoding pictures) and so should use the
// processor cores the process may run on, and no more.
//
// Threads: `post` may be called from any thread; tasks run on the pool's
// threads, several at once. A task must not wait for another task of the same
// pool. The threads are started with the pool and live as long as it does.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace platform {

class WorkerPool {
 public:
  using Task = std::function<void()>;

  WorkerPool(size_t threads, std::string name);
  // Lets running tasks finish, drops those not yet started, joins the threads.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  void post(Task task);
  size_t threadCount() const { return _threads.size(); }

  // The pool that decodes pictures: one thread per core this process may run
  // on (as the scheduler's affinity allows, so `taskset` limits it too).
  static WorkerPool& decoding();
  // The cores this process may run on (at least 1).
  static size_t usableCores();

 private:
  void run();

  std::mutex _mutex;
  std::condition_variable _wake;
  std::deque<Task> _tasks;
  bool _stopping = false;
  std::vector<std::thread> _threads;
};

}  // namespace platform
