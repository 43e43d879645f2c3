#pragma once
// A device that only holds a given channel list (the connection store's virtual
// device: every channel of every device, in list order).
//
// Threads: the list may be replaced and read from any thread.
#include "core/Device.h"

namespace core {

class IntroDevice : public Device {
 public:
  std::vector<std::shared_ptr<Channel>> Channels() const override;
  void updateChannelList(std::vector<std::shared_ptr<Channel>> channels);

 private:
  mutable std::mutex _channelsMutex;
  std::vector<std::shared_ptr<Channel>> _channels;
};

}  // namespace core
