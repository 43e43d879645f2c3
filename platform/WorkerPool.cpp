/*
 * Runs posted tasks first in, first out on a fixed set of threads that share one queue, one mutex
 * and one wake-up condition; the destructor's stop flag ends each thread's loop.
 */
#include "platform/WorkerPool.h"

#include <pthread.h>
#include <sched.h>

namespace platform {

WorkerPool::WorkerPool(size_t threads, std::string name) {
  // A request for zero threads still gets one, so posted tasks have a thread to run on.
  if (threads < 1) threads = 1;
  for (size_t i = 0; i < threads; ++i) {
    _threads.emplace_back([this] { run(); });
    // Thread names are at most 15 characters.
    pthread_setname_np(_threads.back().native_handle(), name.substr(0, 15).c_str());
  }
}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard lock(_mutex);
    _stopping = true;
    // Clearing under the lock drops tasks not yet started; running ones finish before the joins
    // return.
    _tasks.clear();
  }
  _wake.notify_all();
  for (auto& thread : _threads) thread.join();
}

void WorkerPool::post(Task task) {
  {
    std::lock_guard lock(_mutex);
    if (_stopping) return;
    _tasks.push_back(std::move(task));
  }
  _wake.notify_one();
}

void WorkerPool::run() {
  while (true) {
    Task task;
    {
      std::unique_lock lock(_mutex);
      _wake.wait(lock, [this] { return _stopping || !_tasks.empty(); });
      // Checked before a task is taken, so a stop ends the loop even while tasks are queued.
      if (_stopping) return;
      task = std::move(_tasks.front());
      _tasks.pop_front();
    }
    task();
  }
}

size_t WorkerPool::usableCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) return static_cast<size_t>(count);
  }
  const unsigned hardware = std::thread::hardware_concurrency();
  return hardware > 0 ? hardware : 1;
}

WorkerPool& WorkerPool::decoding() {
  // Never destroyed: channels may still post while the process exits.
  static WorkerPool* pool = new WorkerPool(usableCores(), "decode");
  return *pool;
}

}  // namespace platform
