#include "recorders/duvo/DynaDuvoNVRDevice.h"

#include <string>

#include "core/Create.h"
#include "platform/Dispatch.h"

namespace recorders {

void DynaDuvoNVRDevice::init() {
  core::Device::init();
  auto self = std::static_pointer_cast<DynaDuvoNVRDevice>(shared_from_this());
  for (auto* slot : {&_sourcePrimary, &_sourceSecondary, &_sourcePlayback}) {
    *slot = std::make_shared<DynacolorDuvoLiveVideoHttpStreamSource>();
    (*slot)->setDevice(self);
    (*slot)->setDeviceDelegate(self);
  }
}

std::vector<std::shared_ptr<DynaDuvoNVRChannel>> DynaDuvoNVRDevice::channelList() const {
  return _channels.all();
}

std::vector<std::shared_ptr<core::Channel>> DynaDuvoNVRDevice::Channels() const {
  return _channels.asChannels();
}

void DynaDuvoNVRDevice::setName(const core::OptString& name) {
  core::Device::setName(name);
  for (const auto& channel : channelList()) channel->setName(name);
}

void DynaDuvoNVRDevice::setErrorMessage(const core::OptString& message) {
  setErrorMessageFromChannels(message);
}

void DynaDuvoNVRDevice::sync() {
  std::weak_ptr<core::Device> weak = weak_from_this();
  platform::mainQueue().async([weak] {
    auto self = std::static_pointer_cast<DynaDuvoNVRDevice>(weak.lock());
    if (!self) return;
    self->buildChannels();
    platform::mainQueue().async([weak] {
      if (auto device = weak.lock()) device->notifyChannelListUpdated();
    });
  });
}

void DynaDuvoNVRDevice::buildChannels() {
  _channels.clear();
  const std::vector<std::string> capabilities{core::kCapScaleBasePlaybackSupport};
  auto self = shared_from_this();
  for (int n = 1; n <= kChannelCount; ++n) {
    auto channel = core::create<DynaDuvoNVRChannel>();
    channel->setChannelID(std::to_string(n));
    channel->setName("CH" + std::to_string(n));
    channel->setDefination(Defination());
    channel->setDevice(self);
    channel->setPrimaryVideoSource(_sourcePrimary);
    channel->setSecondVideoSource(_sourceSecondary);
    channel->setPlaybackSource(_sourcePlayback);
    channel->updateCapability(capabilities);
    channel->setHostString(HostString());
    channel->setUserString(UserString());
    channel->setPasswordString(PasswordString());
    channel->activate();
    _channels.add(std::move(channel));
  }
}

void DynaDuvoNVRDevice::dynaDuvoNVRDevice(const std::shared_ptr<DynaDuvoNVRDevice>&,
                                          std::span<const uint8_t> data, int32_t channelID,
                                          const platform::HttpResponse& info) {
  const auto channel = _channels.at(channelID);
  if (!channel) return;
  std::lock_guard handOver(channel->handOverMutex());
  channel->didReceiveDeviceStream(data, &info);
}

void DynaDuvoNVRDevice::dynaDuvoNVRDeviceDidLoseSignal(const std::shared_ptr<DynaDuvoNVRDevice>&,
                                                       const std::string& text) {
  for (const auto& channel : channelList()) {
    if (auto source = channel->SecondaryVideoStream()) channel->streamSourceDidLostSignal(source, text);
  }
}

void DynaDuvoNVRDevice::stopPlaybackAndBackToLive() {
  const auto channels = channelList();
  if (!channels.empty()) channels.front()->stopPlayback(0);
}

}  // namespace recorders
