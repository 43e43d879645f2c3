#pragma once
// The commands a screen sends a device (playback steps, pan-tilt-zoom, the
// recording mode, camera commands) can wait for the device for seconds, so they
// never run on the GUI thread or the model's main queue. Each device (the
// channel itself when it has none) has one serial queue on the global queue,
// shared by every screen and every channel of the device (a recorder's channels
// share one connection): the commands a user gives one device run in the order
// given, and a slow device holds back only its own commands. A channel keeps
// the queue it was first given for its whole life, also after `destroy` took
// its sources and its device is gone, so a command given later never overtakes
// one still waiting.
//
// Threads: any thread.
#include <memory>

#include "core/Channel.h"
#include "platform/SerialQueue.h"

namespace ui {

class ChannelCommandQueue {
 public:
  // The queue of the channel's device; none without a channel.
  static std::shared_ptr<platform::SerialQueue> of(const std::shared_ptr<core::Channel>& channel);
  // Queues `command` on the channel's queue (nothing without a channel).
  static void run(const std::shared_ptr<core::Channel>& channel, platform::Task command);
};

}  // namespace ui
