#include "platform/ThreadPoster.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QObject>
#include <QSocketNotifier>
#include <QThread>
#include <cerrno>
#include <cstdint>

#include <sys/eventfd.h>
#include <unistd.h>

#include "platform/Log.h"

namespace platform {
namespace {

// The poster of each thread, made and read on that thread only.
thread_local std::shared_ptr<ThreadPoster> threadPoster;

}  // namespace

std::shared_ptr<ThreadPoster> ThreadPoster::forCurrentThread() {
  std::shared_ptr<ThreadPoster>& poster = threadPoster;
  if (poster) return poster;
  if (!QAbstractEventDispatcher::instance()) return nullptr;
  // The wake-up is a counter the thread's event loop watches: writing to it is
  // all another thread does, so nothing that Qt allocates passes between threads
  // (Qt's own locks are invisible to the thread sanitizer, an eventfd is not).
  const int fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (fd < 0) {
    log("ThreadPoster: no eventfd");
    return nullptr;
  }
  QCoreApplication* app = QCoreApplication::instance();
  QObject* home = new QObject(app && app->thread() == QThread::currentThread() ? app : nullptr);
  poster = std::make_shared<ThreadPoster>(home, std::this_thread::get_id());
  poster->_wakeFd = fd;
  auto* notifier = new QSocketNotifier(fd, QSocketNotifier::Read, home);
  QObject::connect(notifier, &QSocketNotifier::activated, home, [fd] {
    uint64_t count;
    while (::read(fd, &count, sizeof count) < 0 && errno == EINTR) {
    }
    if (auto current = threadPoster) current->drain();
  });
  return poster;
}

void ThreadPoster::post(std::function<void()> task) {
  bool wake = false;
  {
    std::lock_guard lock(_mutex);
    _tasks.push_back(std::move(task));
    if (!_wakePending) _wakePending = wake = true;
  }
  if (wake) {
    const uint64_t one = 1;
    while (::write(_wakeFd, &one, sizeof one) < 0 && errno == EINTR) {
    }
  }
}

size_t ThreadPoster::waiting() const {
  std::lock_guard lock(_mutex);
  return _tasks.size();
}

void ThreadPoster::drain() {
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard lock(_mutex);
    batch.swap(_tasks);
    _wakePending = false;
  }
  for (auto& task : batch) task();
}

}  // namespace platform
