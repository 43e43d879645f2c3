#include "platform/SerialQueue.h"

namespace platform {

std::shared_ptr<SerialQueue> SerialQueue::make() {
  return std::shared_ptr<SerialQueue>(new SerialQueue);
}

void SerialQueue::async(Task task) {
  {
    std::lock_guard lock(_mutex);
    _tasks.push_back(std::move(task));
    if (_draining) return;
    _draining = true;
  }
  globalQueue().async([self = shared_from_this()] { self->drain(); });
}

std::shared_ptr<DispatchTask> SerialQueue::after(Duration delay, Task task) {
  auto handle = std::make_shared<DispatchTask>();
  globalQueue().after(delay, [self = shared_from_this(), handle, task = std::move(task)]() mutable {
    if (!handle->isCanceled())
      self->async([handle, task = std::move(task)] {
        if (!handle->isCanceled()) task();
      });
  });
  return handle;
}

void SerialQueue::drain() {
  for (;;) {
    Task task;
    {
      std::lock_guard lock(_mutex);
      if (_tasks.empty()) {
        _draining = false;
        return;
      }
      task = std::move(_tasks.front());
      _tasks.pop_front();
    }
    task();
  }
}

}  // namespace platform
