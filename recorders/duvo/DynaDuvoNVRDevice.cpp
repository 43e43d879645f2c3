/*
 * Builds the recorder's sources and channels, and passes each picture and signal loss from the
 * client to the channels.
 */
#include "recorders/duvo/DynaDuvoNVRDevice.h"

#include "core/Create.h"

namespace recorders {

std::shared_ptr<DynacolorDuvoLiveVideoHttpStreamSource> DynaDuvoNVRDevice::makeSource() {
  return std::make_shared<DynacolorDuvoLiveVideoHttpStreamSource>();
}

std::shared_ptr<DynaDuvoNVRChannel> DynaDuvoNVRDevice::makeChannel() {
  return core::create<DynaDuvoNVRChannel>();
}

void DynaDuvoNVRDevice::dynaDuvoNVRDevice(const std::shared_ptr<DynaDuvoNVRDevice>&,
                                          std::span<const uint8_t> data, int32_t channelID,
                                          const platform::HttpResponse& info) {
  const auto channel = channelAt(channelID);
  // A picture for a channel that does not exist is dropped.
  if (!channel) return;
  // Held through the whole hand-over, so a picture cannot be handed over while another holder of
  // the channel's lock runs.
  std::lock_guard handOver(channel->handOverMutex());
  channel->didReceiveDeviceStream(data, &info);
}

void DynaDuvoNVRDevice::dynaDuvoNVRDeviceDidLoseSignal(const std::shared_ptr<DynaDuvoNVRDevice>&,
                                                       const std::string& text) {
  loseSignal(text);
}

}  // namespace recorders
