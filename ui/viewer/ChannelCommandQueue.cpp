#include "ui/viewer/ChannelCommandQueue.h"

#include <map>
#include <mutex>

namespace ui {
namespace {

// Channels and devices are held weakly, so one gone takes its entry with it
// (the queue itself lives on until its last command has run).
using Key = std::weak_ptr<const void>;
using Queues = std::map<Key, std::shared_ptr<platform::SerialQueue>, std::owner_less<Key>>;

struct Registry {
  std::mutex mutex;
  Queues ofChannel;
  Queues ofDevice;
};

Registry& registry() {
  static Registry* instance = new Registry;
  return *instance;
}

void forgetExpired(Queues& queues) {
  for (auto it = queues.begin(); it != queues.end();)
    it = it->first.expired() ? queues.erase(it) : std::next(it);
}

}  // namespace

std::shared_ptr<platform::SerialQueue> ChannelCommandQueue::of(
    const std::shared_ptr<core::Channel>& channel) {
  if (!channel) return nullptr;
  const Key channelKey = std::shared_ptr<const void>(channel);
  const auto device = channel->Device();
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  forgetExpired(r.ofChannel);
  forgetExpired(r.ofDevice);
  auto& queue = r.ofChannel[channelKey];
  if (queue) return queue;
  if (device) {
    auto& shared = r.ofDevice[std::shared_ptr<const void>(device)];
    if (!shared) shared = platform::SerialQueue::make();
    queue = shared;
  } else {
    queue = platform::SerialQueue::make();
  }
  return queue;
}

void ChannelCommandQueue::run(const std::shared_ptr<core::Channel>& channel, platform::Task command) {
  if (auto queue = of(channel)) queue->async(std::move(command));
}

}  // namespace ui
