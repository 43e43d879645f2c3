#pragma once
// Runs tasks on the event loop of one Qt thread, in order. A task is handed over
// through a standard mutex and the thread is woken through an eventfd, so the
// thread sanitizer sees the hand-over (Qt's own locks are invisible to it, and
// nothing Qt allocates passes between threads). Used by the URL connection to
// come back to its thread, and for objects that must be deleted there.
//
// Threads: `post` and `waiting` from any thread; tasks run on the poster's thread.
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace platform {

class ThreadPoster : public std::enable_shared_from_this<ThreadPoster> {
 public:
  // The poster of the calling thread, made on first use; none when the thread
  // has no Qt event dispatcher. The thread must outlive the tasks posted to it.
  static std::shared_ptr<ThreadPoster> forCurrentThread();

  void post(std::function<void()> task);
  // Tasks posted that the thread has not taken yet.
  size_t waiting() const;
  bool isCurrentThread() const { return std::this_thread::get_id() == _thread; }
  // An object living on the thread, for parenting and as a context; a QObject*
  // in the implementation. On the main thread it is a child of the application
  // object, so what it holds is freed with it.
  void* home() const { return _home; }

  ThreadPoster(void* home, std::thread::id thread) : _home(home), _thread(thread) {}

 private:
  void drain();

  void* _home;
  std::thread::id _thread;
  int _wakeFd = -1;  // an eventfd the thread's event loop watches
  mutable std::mutex _mutex;
  std::deque<std::function<void()>> _tasks;
  bool _wakePending = false;
};

}  // namespace platform
