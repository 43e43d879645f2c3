#pragma once
// A viewer of a channel for tests: counts the channel's reports of a new
// picture and keeps the newest picture (the full-size `currentFrame`, made on
// the reporting thread as a snapshot makes it).
//
// Threads: `didUpdateFrameOfChannel` comes on the channel's decoding thread
// (or a recorder's stream thread); everything else may be called from any
// thread. `accept` is called on the reporting thread.
#include <functional>
#include <memory>
#include <mutex>

#include "core/Channel.h"
#include "platform/Image.h"

namespace testsupport {

class PictureCounter : public core::ChannelDelegate {
 public:
  // Counts as pictures only those `accept` takes (every one without it).
  explicit PictureCounter(std::function<bool(const platform::Image&)> accept = {})
      : _accept(std::move(accept)) {}

  void didUpdateFrameOfChannel(const std::shared_ptr<core::Channel>& channel) override {
    const platform::ImageRef picture = channel->currentFrame();
    const bool counted = picture && (!_accept || _accept(*picture));
    std::lock_guard lock(_mutex);
    ++_reports;
    if (!counted) return;
    ++_pictures;
    _last = picture;
  }

  // Every report of a new picture, with or without a picture to show.
  int reports() const {
    std::lock_guard lock(_mutex);
    return _reports;
  }
  // The reports that came with a picture `accept` takes.
  int pictures() const {
    std::lock_guard lock(_mutex);
    return _pictures;
  }
  // The newest of those pictures; none before the first.
  platform::ImageRef last() const {
    std::lock_guard lock(_mutex);
    return _last;
  }

 private:
  const std::function<bool(const platform::Image&)> _accept;
  mutable std::mutex _mutex;
  int _reports = 0;
  int _pictures = 0;
  platform::ImageRef _last;
};

}  // namespace testsupport
