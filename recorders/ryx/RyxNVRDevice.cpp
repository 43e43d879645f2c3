#include "recorders/ryx/RyxNVRDevice.h"

#include <string>

#include "core/Create.h"
#include "platform/Dispatch.h"
#include "recorders/ryx/MavFrameHeader.h"

namespace recorders {

RyxNVRDevice::RyxNVRDevice(RyxFamily family) : _family(family) {}

const char* RyxNVRDevice::typeTextOf(RyxFamily family) {
  switch (family) {
    case RyxFamily::Axo:
      return "RYX-Axo";
    case RyxFamily::Bexo:
      return "RYX-Bexo";
    case RyxFamily::Cirro:
      return "RYX-Cirro";
  }
  return "RYX-Bexo";
}

std::shared_ptr<RyxLiveVideoHttpStreamSource> RyxNVRDevice::makeSource() {
  return std::make_shared<RyxLiveVideoHttpStreamSource>(_family);
}

std::shared_ptr<RyxNVRChannel> RyxNVRDevice::makeChannel() {
  return core::create<RyxNVRChannel>(_family);
}

void RyxNVRDevice::init() {
  core::Device::init();
  auto self = std::static_pointer_cast<RyxNVRDevice>(shared_from_this());
  for (auto* slot : {&_sourcePrimary, &_sourceSecondary, &_sourcePlayback}) {
    *slot = makeSource();
    (*slot)->setDevice(self);
    (*slot)->setDeviceDelegate(self);
  }
}

std::vector<std::shared_ptr<RyxNVRChannel>> RyxNVRDevice::channelList() const {
  return _channels.all();
}

std::vector<std::shared_ptr<core::Channel>> RyxNVRDevice::Channels() const {
  return _channels.asChannels();
}

void RyxNVRDevice::setName(const core::OptString& name) {
  core::Device::setName(name);
  for (const auto& channel : channelList()) channel->setName(name);
}

void RyxNVRDevice::setErrorMessage(const core::OptString& message) {
  setErrorMessageFromChannels(message);
}

void RyxNVRDevice::sync() {
  std::weak_ptr<core::Device> weak = weak_from_this();
  platform::globalQueue().async([weak] {
    auto self = std::static_pointer_cast<RyxNVRDevice>(weak.lock());
    if (!self) return;
    self->buildChannels();
    platform::mainQueue().async([weak] {
      if (auto device = weak.lock()) device->notifyChannelListUpdated();
    });
  });
}

void RyxNVRDevice::buildChannels() {
  _channels.clear();
  const std::vector<std::string> capabilities{core::kCapScaleBasePlaybackSupport};
  auto self = shared_from_this();
  for (int n = 1; n <= channelCountOf(_family); ++n) {
    auto channel = makeChannel();
    channel->setChannelID(std::to_string(n));
    channel->setName("CH" + std::to_string(n));
    channel->setDefination(Defination());
    channel->setDevice(self);
    channel->setPrimaryVideoSource(_sourcePrimary);
    channel->setSecondVideoSource(_sourceSecondary);
    channel->setPlaybackSource(_sourcePlayback);
    channel->updateCapability(capabilities);
    // Credentials first: the host's pan-tilt-zoom query carries them.
    channel->setUserString(UserString());
    channel->setPasswordString(PasswordString());
    channel->setHostString(HostString());
    channel->activate();
    _channels.add(std::move(channel));
  }
}

void RyxNVRDevice::stopPlaybackAndBackToLive() {
  const auto channels = channelList();
  if (!channels.empty()) channels.front()->stopPlayback(0);
  _myLastPlayMode.store(0);
}

// ---- frames -------------------------------------------------------------------

void RyxNVRDevice::ryxNVRDevice(const std::shared_ptr<RyxNVRDevice>&, std::span<const uint8_t> payload,
                                std::span<const uint8_t> header, int32_t infoType) {
  // A frame without payload is routed like any other: only the playback
  // client's own end signal ends the recording.
  if (infoType == 0)
    routeVideo(payload, header);
  else if (infoType == 1)
    routeAudio(payload, header);
}

void RyxNVRDevice::ryxNVRDeviceDidReachEndOfRecording(const std::shared_ptr<RyxNVRDevice>&) {
  endOfStream(0);
}

void RyxNVRDevice::endOfStream(int32_t reportedChannel) {
  const auto channels = channelList();
  if (!channels.empty()) channels.front()->stopPlayback(0);
  tellViewer(
      [&](core::DeviceDelegate& d, const auto& self) { d.deviceOnPlaybackStop(self, reportedChannel); });
}

void RyxNVRDevice::routeVideo(std::span<const uint8_t> payload, std::span<const uint8_t> header) {
  const auto parsed = MavVideoFrameHeader::parse(header);
  if (!parsed) return;
  const auto decoderType = mavVideoDecoderType(parsed->videoCodec);
  if (!decoderType) return;
  const int index = mavChannelIndex(parsed->channelMask, channelCountOf(_family));
  const bool timed = parsed->time != 0;
  const bool flagsMissing = parsed->pictureFlag1 == 0 || parsed->pictureFlag2 == 0;
  if (parsed->pictureFlag3 == 0 || (flagsMissing && timed)) {
    // The frame that ends a recorded stream.
    if (_myLastPlayMode.load() == 1) endOfStream(index);
    return;
  }
  if (flagsMissing) return;
  if (timed && _lastPlaybackTime.exchange(parsed->time) != parsed->time) {
    tellViewer([&](core::DeviceDelegate& d, const auto& self) {
      d.deviceOnTimecode(self, index + 1, parsed->time);
    });
  }
  const auto channel = _channels.at(index);
  if (!channel) return;
  channel->inputVideoData(payload, *decoderType);
}

void RyxNVRDevice::routeAudio(std::span<const uint8_t> payload, std::span<const uint8_t> header) {
  const auto parsed = MavAudioFrameHeader::parse(header);
  if (!parsed) return;
  const int index = mavChannelIndex(parsed->channelMask, channelCountOf(_family));
  const auto channel = _channels.at(index);
  if (!channel) return;
  channel->inputAudioData(payload, mavAudioType(parsed->audioCodec),
                          static_cast<int32_t>(parsed->samplingRate),
                          static_cast<int32_t>(parsed->samplingBits), parsed->channels);
}

// ---- reports ------------------------------------------------------------------

template <typename Call>
void RyxNVRDevice::tellViewer(Call call) {
  if (auto viewer = detegateToDetailView()) call(*viewer, shared_from_this());
}

void RyxNVRDevice::deviceConnecterOnPlaybackStartPlay(const std::shared_ptr<RyxNVRDevice>&, int32_t channel,
                                                      platform::TimePoint startTime,
                                                      platform::TimePoint endTime) {
  _myLastPlayMode.store(1);
  _lastPlaybackTime.store(0);
  tellViewer([&](core::DeviceDelegate& d, const auto& self) {
    d.deviceOnPlaybackStartPlay(self, channel, startTime, endTime);
  });
}

void RyxNVRDevice::deviceConnecterOnPlaybackStartPlayFail(const std::shared_ptr<RyxNVRDevice>&,
                                                          int32_t channel, int32_t reason) {
  _lastPlaybackTime.store(0);
  tellViewer([&](core::DeviceDelegate& d, const auto& self) {
    d.deviceOnPlaybackStartPlayFail(self, channel, reason);
  });
}

void RyxNVRDevice::deviceConnecterOnPlaybackPlay(const std::shared_ptr<RyxNVRDevice>&, int32_t channel) {
  tellViewer([&](core::DeviceDelegate& d, const auto& self) { d.deviceOnPlaybackPlay(self, channel); });
}

void RyxNVRDevice::deviceConnecterOnPlaybackPause(const std::shared_ptr<RyxNVRDevice>&, int32_t channel) {
  tellViewer([&](core::DeviceDelegate& d, const auto& self) { d.deviceOnPlaybackPause(self, channel); });
}

void RyxNVRDevice::deviceConnecterOnPlaybackStop(const std::shared_ptr<RyxNVRDevice>&, int32_t channel) {
  tellViewer([&](core::DeviceDelegate& d, const auto& self) { d.deviceOnPlaybackStop(self, channel); });
}

void RyxNVRDevice::deviceConnecterOnPlaybackSpeed(const std::shared_ptr<RyxNVRDevice>&, int32_t channel,
                                                  int32_t speed) {
  tellViewer(
      [&](core::DeviceDelegate& d, const auto& self) { d.deviceOnPlaybackSpeed(self, channel, speed); });
}

void RyxNVRDevice::deviceConnecterOnRecordOff(const std::shared_ptr<RyxNVRDevice>&, int32_t channel) {
  tellViewer([&](core::DeviceDelegate& d, const auto& self) { d.deviceOnRecordOff(self, channel); });
}

void RyxNVRDevice::deviceConnecterOnRecAlways(const std::shared_ptr<RyxNVRDevice>&, int32_t channel) {
  tellViewer([&](core::DeviceDelegate& d, const auto& self) { d.deviceOnRecAlways(self, channel); });
}

void RyxNVRDevice::deviceConnecterOnSignalLost(const std::shared_ptr<RyxNVRDevice>&,
                                               const std::string& text) {
  for (const auto& channel : channelList()) {
    if (auto source = channel->SecondaryVideoStream()) channel->streamSourceDidLostSignal(source, text);
  }
}

}  // namespace recorders
