#include "platform/Dispatch.h"

#include <QCoreApplication>
#include <QThread>
#include <QThreadPool>
#include <QTimer>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <future>
#include <thread>

#include <pthread.h>

#include "platform/Log.h"

namespace platform {
namespace {

int toMilliseconds(Duration d) {
  double ms = std::ceil(d.count() * 1000.0);
  if (!(ms > 0)) return 0;
  if (ms > 2e9) return 2000000000;
  return static_cast<int>(ms);
}

class MainQueue final : public DispatchQueue {
 public:
  void async(Task task) override {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) {
      log("Dispatch: no application object; main-queue task dropped");
      return;
    }
    QMetaObject::invokeMethod(app, std::move(task), Qt::QueuedConnection);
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
};

class GlobalQueue final : public DispatchQueue {
 public:
  GlobalQueue() : _pool(new QThreadPool()) {
    // Drivers block pool threads on network requests for many seconds; a pool
    // task never waits for another, so a large pool cannot deadlock.
    _pool->setMaxThreadCount(64);
  }

  void async(Task task) override { _pool->start(std::move(task)); }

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
  QThreadPool* _pool;  // lives as long as the process: pool threads may outlive main()
};

}  // namespace

DispatchQueue& mainQueue() {
  static MainQueue queue;
  return queue;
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
