/*
 * Guards the channel list with a mutex; `Channels` answers a copy, so readers never see it
 * half-replaced.
 */
#include "core/IntroDevice.h"

namespace core {

std::vector<std::shared_ptr<Channel>> IntroDevice::Channels() const {
  std::lock_guard lock(_channelsMutex);
  return _channels;
}

void IntroDevice::updateChannelList(std::vector<std::shared_ptr<Channel>> channels) {
  std::lock_guard lock(_channelsMutex);
  _channels = std::move(channels);
}

}  // namespace core
