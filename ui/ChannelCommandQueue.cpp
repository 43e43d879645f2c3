#include "ui/ChannelCommandQueue.h"

#include <map>
#include <mutex>

namespace ui {
namespace {

// Held weakly by the source, so a source gone takes its queue with it (the
// queue itself lives on until its last command has run).
struct Registry {
  std::mutex mutex;
  std::map<std::weak_ptr<const void>, std::shared_ptr<platform::SerialQueue>,
           std::owner_less<std::weak_ptr<const void>>>
      queues;
};

Registry& registry() {
  static Registry* instance = new Registry;
  return *instance;
}

}  // namespace

std::shared_ptr<platform::SerialQueue> ChannelCommandQueue::of(
    const std::shared_ptr<core::Channel>& channel) {
  if (!channel) return nullptr;
  std::shared_ptr<const void> key = channel->SecondaryVideoStream();
  if (!key) key = channel;
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  for (auto it = r.queues.begin(); it != r.queues.end();) {
    it = it->first.expired() ? r.queues.erase(it) : std::next(it);
  }
  auto& queue = r.queues[key];
  if (!queue) queue = platform::SerialQueue::make();
  return queue;
}

void ChannelCommandQueue::run(const std::shared_ptr<core::Channel>& channel, platform::Task command) {
  if (auto queue = of(channel)) queue->async(std::move(command));
}

}  // namespace ui
