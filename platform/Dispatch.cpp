#include "platform/Dispatch.h"

#include <QCoreApplication>
#include <QThread>
#include <QTimer>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <cmath>
#include <cstdio>
#include <future>
#include <thread>

#include <pthread.h>

#include "platform/Log.h"
#include "platform/ThreadPoster.h"

namespace platform {
namespace {

int toMilliseconds(Duration d) {
  double ms = std::ceil(d.count() * 1000.0);
  if (!(ms > 0)) return 0;
  if (ms > 2e9) return 2000000000;
  return static_cast<int>(ms);
}

// Tasks reach the main thread through a ThreadPoster: a standard mutex and an
// eventfd the main loop watches, a hand-over the thread sanitizer can see (Qt's
// own locks and the functor objects Qt passes between threads are invisible to
// it). Until the poster is attached on the main thread, tasks wait in our own
// queue and the Qt loop is woken the ordinary way.
class MainQueue final : public DispatchQueue {
 public:
  void async(Task task) override {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) {
      log("Dispatch: no application object; main-queue task dropped");
      return;
    }
    std::shared_ptr<ThreadPoster> poster = attachedPoster();
    if (!poster && isMainThread()) poster = attach();
    if (poster) {
      poster->post(std::move(task));
      return;
    }
    bool wake = false;
    {
      std::lock_guard lock(_mutex);
      _early.push_back(std::move(task));
      if (!_wakePending) _wakePending = wake = true;
    }
    if (wake) QMetaObject::invokeMethod(app, [this] { attach(); }, Qt::QueuedConnection);
  }

  std::shared_ptr<DispatchTask> after(Duration delay, Task task) override {
    auto handle = std::make_shared<DispatchTask>();
    int ms = toMilliseconds(delay);
    async([handle, ms, task = std::move(task)]() mutable {
      if (handle->isCanceled()) return;
      QTimer::singleShot(ms, QCoreApplication::instance(), [handle, task = std::move(task)]() {
        if (!handle->isCanceled()) task();
      });
    });
    return handle;
  }

  // On the main thread: makes the poster (once) and hands it the tasks that
  // waited for it, in order.
  std::shared_ptr<ThreadPoster> attach() {
    std::deque<Task> early;
    std::shared_ptr<ThreadPoster> poster;
    {
      std::lock_guard lock(_mutex);
      if (!_poster) _poster = ThreadPoster::forCurrentThread();
      poster = _poster;
      early.swap(_early);
      _wakePending = false;
      // Handed over under the lock, so no later task overtakes them.
      if (poster)
        for (auto& task : early) poster->post(std::move(task));
    }
    if (!poster)
      for (auto& task : early) task();
    return poster;
  }

 private:
  std::shared_ptr<ThreadPoster> attachedPoster() {
    std::lock_guard lock(_mutex);
    return _poster;
  }

  std::mutex _mutex;
  std::shared_ptr<ThreadPoster> _poster;
  std::deque<Task> _early;
  bool _wakePending = false;
};

// A pool of plain threads, made on demand up to a limit well above what the
// drivers block at once; idle threads wait for work.
class GlobalQueue final : public DispatchQueue {
 public:
  void async(Task task) override {
    std::lock_guard lock(_mutex);
    _tasks.push_back(std::move(task));
    if (_idle > 0) {
      _wake.notify_one();
    } else if (_threads < kMaxThreads) {
      ++_threads;
      std::thread([this] { work(); }).detach();
    }
  }

  std::shared_ptr<DispatchTask> after(Duration delay, Task task) override {
    auto handle = std::make_shared<DispatchTask>();
    mainQueue().after(delay, [this, handle, task = std::move(task)]() mutable {
      if (handle->isCanceled()) return;
      async([handle, task = std::move(task)]() {
        if (!handle->isCanceled()) task();
      });
    });
    return handle;
  }

 private:
  static constexpr int kMaxThreads = 64;

  void work() {
    pthread_setname_np(pthread_self(), "global-queue");
    std::unique_lock lock(_mutex);
    for (;;) {
      ++_idle;
      _wake.wait(lock, [this] { return !_tasks.empty(); });
      --_idle;
      Task task = std::move(_tasks.front());
      _tasks.pop_front();
      lock.unlock();
      task();
      task = nullptr;
      lock.lock();
    }
  }

  std::mutex _mutex;
  std::condition_variable _wake;
  std::deque<Task> _tasks;
  int _threads = 0;
  int _idle = 0;
};

}  // namespace

namespace {
MainQueue& theMainQueue() {
  static MainQueue queue;
  return queue;
}
}  // namespace

DispatchQueue& mainQueue() { return theMainQueue(); }

void attachMainQueue() {
  if (isMainThread()) theMainQueue().attach();
}

DispatchQueue& globalQueue() {
  static GlobalQueue* queue = new GlobalQueue();
  return *queue;
}

std::shared_ptr<DispatchTask> mainTimer(Duration interval, Task task) {
  auto handle = std::make_shared<DispatchTask>();
  int ms = std::max(1, toMilliseconds(interval));
  mainQueue().async([handle, ms, task = std::move(task)]() mutable {
    if (handle->isCanceled()) return;
    auto* timer = new QTimer(QCoreApplication::instance());
    timer->setInterval(ms);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, handle, task = std::move(task)]() {
      if (handle->isCanceled()) {
        timer->stop();
        timer->deleteLater();
        return;
      }
      task();
      if (handle->isCanceled()) {
        timer->stop();
        timer->deleteLater();
      }
    });
    timer->start();
  });
  return handle;
}

bool isMainThread() {
  QCoreApplication* app = QCoreApplication::instance();
  return app && QThread::currentThread() == app->thread();
}

void mainSync(Task task) {
  if (isMainThread()) {
    task();
    return;
  }
  std::promise<void> done;
  auto finished = done.get_future();
  mainQueue().async([&task, &done]() {
    task();
    done.set_value();
  });
  finished.wait();
}

void startThread(const std::string& name, Task task) {
  std::thread([name, task = std::move(task)]() {
    pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
    task();
  }).detach();
}

}  // namespace platform
