#pragma once
// The channel list of a recorder that builds its channels on one thread while
// frames are routed to them on another: every access is guarded, and readers
// get a copy (or one channel) to use outside the lock.
//
// Threads: any.
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "core/Channel.h"

namespace recorders {

template <class ChannelT>
class RecorderChannelList {
 public:
  std::vector<std::shared_ptr<ChannelT>> all() const {
    std::lock_guard lock(_mutex);
    return _channels;
  }
  std::vector<std::shared_ptr<core::Channel>> asChannels() const {
    std::lock_guard lock(_mutex);
    return std::vector<std::shared_ptr<core::Channel>>(_channels.begin(), _channels.end());
  }
  // The channel at a zero-based index; none when there is no such channel.
  std::shared_ptr<ChannelT> at(int64_t index) const {
    std::lock_guard lock(_mutex);
    if (index < 0 || static_cast<uint64_t>(index) >= _channels.size()) return nullptr;
    return _channels[static_cast<size_t>(index)];
  }
  void clear() {
    std::lock_guard lock(_mutex);
    _channels.clear();
  }
  void add(std::shared_ptr<ChannelT> channel) {
    std::lock_guard lock(_mutex);
    _channels.push_back(std::move(channel));
  }

 private:
  mutable std::mutex _mutex;
  std::vector<std::shared_ptr<ChannelT>> _channels;
};

}  // namespace recorders
