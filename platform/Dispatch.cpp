#include "platform/Dispatch.h"

#include <QCoreApplication>
#include <QThread>
#include <QTimer>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <future>
#include <mutex>
#include <thread>

#include <pthread.h>

#include "platform/Log.h"
#include "platform/ThreadPoster.h"
#include "platform/Timing.h"

namespace platform {
namespace {

int toMilliseconds(Duration d) {
  double ms = std::ceil(d.count() * 1000.0);
  if (!(ms > 0)) return 0;
  if (ms > 2e9) return 2000000000;
  return static_cast<int>(ms);
}

class MainQueue;
MainQueue& theMainQueue();

// An object living on the main thread, as the context of its timers; called on
// the main thread only.
QObject* homeOfMainThread() {
  std::shared_ptr<ThreadPoster> poster = ThreadPoster::forCurrentThread();
  if (poster) return static_cast<QObject*>(poster->home());
  return QCoreApplication::instance();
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
    if (wake)
      QMetaObject::invokeMethod(
          app, [this] { attachOnApplicationThread(); }, Qt::QueuedConnection);
  }

  std::shared_ptr<DispatchTask> after(Duration delay, Task task) override {
    auto handle = std::make_shared<DispatchTask>();
    int ms = toMilliseconds(delay);
    async([handle, ms, task = std::move(task)]() mutable {
      if (handle->isCanceled()) return;
      QTimer::singleShot(ms, homeOfMainThread(), [handle, task = std::move(task)]() {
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
      if (_poster && !_poster->isCurrentThread()) {
        log("Dispatch: the main queue is attached to another thread already");
        return nullptr;
      }
      if (!_poster) {
        _poster = ThreadPoster::forCurrentThread();
        if (_poster) _thread.store(QThread::currentThread());
      }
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

  // The thread the main queue runs on: the attached one, else the application's.
  QThread* thread() const {
    if (QThread* attached = _thread.load()) return attached;
    QCoreApplication* app = QCoreApplication::instance();
    return app ? app->thread() : nullptr;
  }

  // While nothing is attached, the application's thread takes the early tasks
  // (and becomes the main thread) unless another thread is about to attach.
  void attachOnApplicationThread() {
    if (_reserved.load()) {
      std::lock_guard lock(_mutex);
      _wakePending = false;
      return;
    }
    attach();
  }

  // A model thread is starting: early tasks wait for it, not for the application's thread.
  void reserve() { _reserved.store(true); }

 private:
  std::shared_ptr<ThreadPoster> attachedPoster() {
    std::lock_guard lock(_mutex);
    return _poster;
  }

  std::atomic<QThread*> _thread{nullptr};
  std::atomic<bool> _reserved{false};
  std::mutex _mutex;
  std::shared_ptr<ThreadPoster> _poster;
  std::deque<Task> _early;
  bool _wakePending = false;
};

MainQueue& theMainQueue() {
  static MainQueue queue;
  return queue;
}

// A pool of plain threads, made on demand up to a limit well above what the
// drivers block at once; idle threads wait for work.
class GlobalQueue final : public DispatchQueue {
 public:
  void async(Task task) override {
    std::lock_guard lock(_mutex);
    _tasks.push_back(std::move(task));
    if (_idle > 0) _wake.notify_one();
    // An idle thread counts until it has woken, so tasks posted back to back
    // would all be left to the same one; every waiting task needs a thread of
    // its own, or one blocking task holds back the next.
    if (int64_t(_tasks.size()) > _idle && _threads < kMaxThreads) {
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
      ++_running;
      lock.unlock();
      task();
      task = nullptr;
      lock.lock();
      if (--_running == 0 && _tasks.empty()) _drained.notify_all();
    }
  }

 public:
  bool waitUntilIdle(Duration timeout) {
    std::unique_lock lock(_mutex);
    return _drained.wait_for(lock, timeout, [this] { return _running == 0 && _tasks.empty(); });
  }

 private:
  std::mutex _mutex;
  std::condition_variable _wake;
  std::condition_variable _drained;
  std::deque<Task> _tasks;
  int _threads = 0;
  int _idle = 0;
  int _running = 0;
};

GlobalQueue& theGlobalQueue() {
  // Never destroyed: its detached threads may still run while the process exits.
  static GlobalQueue* queue = new GlobalQueue();
  return *queue;
}

}  // namespace

DispatchQueue& mainQueue() {
  return theMainQueue();
}

void attachMainQueue() {
  theMainQueue().attach();
}

DispatchQueue& globalQueue() {
  return theGlobalQueue();
}

bool waitForGlobalQueue(Duration timeout) {
  return theGlobalQueue().waitUntilIdle(timeout);
}

std::shared_ptr<DispatchTask> mainTimer(Duration interval, Task task) {
  auto handle = std::make_shared<DispatchTask>();
  int ms = std::max(1, toMilliseconds(interval));
  mainQueue().async([handle, ms, task = std::move(task)]() mutable {
    if (handle->isCanceled()) return;
    auto* timer = new QTimer(homeOfMainThread());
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
  QThread* main = theMainQueue().thread();
  return main && QThread::currentThread() == main;
}

// A QThread whose loop the main queue is attached to.
class ModelThread::Impl final : public QThread {
 public:
  bool attached = false;
  std::promise<bool> ready;

 protected:
  void run() override {
    pthread_setname_np(pthread_self(), "model");
    attachMainQueue();
    attached = theMainQueue().thread() == QThread::currentThread();
    ready.set_value(attached);
    if (!attached) return;
    exec();
    // The objects the main queue's tasks and timers lived on end with the thread.
    if (auto poster = ThreadPoster::forCurrentThread()) delete static_cast<QObject*>(poster->home());
  }
};

ModelThread::ModelThread() : _impl(std::make_unique<Impl>()) {}

ModelThread::~ModelThread() {
  stop();
}

bool ModelThread::start() {
  if (_impl->isRunning() || _impl->isFinished()) return _impl->attached;
  theMainQueue().reserve();
  auto ready = _impl->ready.get_future();
  _impl->start();
  return ready.get();
}

void ModelThread::stop() {
  if (!_impl->isRunning()) return;
  _impl->quit();
  _impl->wait();
}

bool mainSync(Task task) {
  if (isMainThread()) {
    task();
    return true;
  }
  // Shared with the posted run, which may come after a caller that gave up.
  struct Pending {
    std::mutex mutex;
    std::condition_variable changed;
    Task task;
    bool started = false;
    bool finished = false;
    bool abandoned = false;
  };
  auto pending = std::make_shared<Pending>();
  pending->task = std::move(task);
  mainQueue().async([pending] {
    {
      std::lock_guard lock(pending->mutex);
      if (pending->abandoned) return;
      pending->started = true;
    }
    pending->task();
    std::lock_guard lock(pending->mutex);
    pending->finished = true;
    pending->task = nullptr;
    pending->changed.notify_all();
  });
  const auto limit = Timing::current()->delay("dispatch.mainSync", Duration(kMainSyncDeadlineSeconds));
  std::unique_lock lock(pending->mutex);
  if (!pending->changed.wait_for(lock, limit, [&] { return pending->started; })) {
    pending->abandoned = true;
    return false;
  }
  // Once begun, the task runs to its end: it may use what the caller owns.
  pending->changed.wait(lock, [&] { return pending->finished; });
  return true;
}

void startThread(const std::string& name, Task task) {
  std::thread([name, task = std::move(task)]() {
    pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
    task();
  }).detach();
}

}  // namespace platform
