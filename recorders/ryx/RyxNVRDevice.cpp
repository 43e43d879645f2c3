/*
 * Turns what a Ryx stream source delivers into channel input and viewer reports. A frame with
 * infoType 0 takes the video path (header parse, decoder lookup, channel mask, timecode report)
 * and one with 1 the audio path; each ends in the matched channel's input. Two atomics carry state
 * between the reports and the frames: the playback start sets `_myLastPlayMode` to 1 and clears
 * `_lastPlaybackTime`, and each new picture time overwrites it. The other reports are passed on
 * unchanged to the viewer from `detegateToDetailView`, and the end of a recording first returns
 * the device to live.
 */
#include "recorders/ryx/RyxNVRDevice.h"

#include <string>

#include "core/Create.h"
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
  // Reached only for a value outside the three enumerators, for example one cast from an integer;
  // it yields the Bexo text.
  return "RYX-Bexo";
}

std::shared_ptr<RyxLiveVideoHttpStreamSource> RyxNVRDevice::makeSource() {
  return std::make_shared<RyxLiveVideoHttpStreamSource>(_family);
}

std::shared_ptr<RyxNVRChannel> RyxNVRDevice::makeChannel() {
  return core::create<RyxNVRChannel>(_family);
}

void RyxNVRDevice::stopPlaybackAndBackToLive() {
  RecorderDevice::stopPlaybackAndBackToLive();
  // Cleared after the base stop, so `myLastPlayMode` reads 0 until the next playback start report
  // sets it to 1 again.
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
  // Goes through `endOfStream`, not this class's `stopPlaybackAndBackToLive`.
  endOfStream();
}

void RyxNVRDevice::endOfStream() {
  // The base version is called directly, so `_myLastPlayMode` is not cleared here; it stays 1
  // after a recording ends. The viewer then gets a stop report with channel 0.
  RecorderDevice::stopPlaybackAndBackToLive();
  tellViewer([](core::DeviceDelegate& d, const auto& self) { d.deviceOnPlaybackStop(self, 0); });
}

void RyxNVRDevice::routeVideo(std::span<const uint8_t> payload, std::span<const uint8_t> header) {
  const auto parsed = MavVideoFrameHeader::parse(header);
  // A header that does not parse drops the frame before any timecode is reported.
  if (!parsed) return;
  const auto decoderType = mavVideoDecoderType(parsed->videoCodec);
  // A codec with no decoder type also drops the frame, again before the timecode.
  if (!decoderType) return;
  // Worked out before the picture check because the timecode report below needs it as well.
  const int index = mavChannelIndex(parsed->channelMask, channelCountOf(_family));
  // A frame without every picture flag carries no picture. It ends nothing
  // here either: the playback stream tells the end of its recording itself, and
  // a live frame never ends a playback.
  if (!parsed->carriesPicture()) return;
  // `exchange` stores the new time and returns the old one, so only a change is reported. The
  // times 500, 500, 501 give reports for the first 500 and for 501. A time of 0 is neither
  // reported nor stored.
  if (parsed->time != 0 && _lastPlaybackTime.exchange(parsed->time) != parsed->time) {
    tellViewer([&](core::DeviceDelegate& d, const auto& self) {
      // Channels are reported from 1, so index 0 is channel 1.
      d.deviceOnTimecode(self, index + 1, parsed->time);
    });
  }
  const auto channel = channelAt(index);
  // With no channel at that index the frame is dropped, after its timecode has already gone out.
  if (!channel) return;
  channel->inputVideoData(payload, *decoderType);
}

void RyxNVRDevice::routeAudio(std::span<const uint8_t> payload, std::span<const uint8_t> header) {
  const auto parsed = MavAudioFrameHeader::parse(header);
  if (!parsed) return;
  // Audio has no codec check and no timecode; the mask is resolved against the same family channel
  // count as video.
  const int index = mavChannelIndex(parsed->channelMask, channelCountOf(_family));
  const auto channel = channelAt(index);
  if (!channel) return;
  channel->inputAudioData(payload, mavAudioType(parsed->audioCodec),
                          static_cast<int32_t>(parsed->samplingRate),
                          static_cast<int32_t>(parsed->samplingBits), parsed->channels);
}

// ---- reports ------------------------------------------------------------------

template <typename Call>
void RyxNVRDevice::tellViewer(Call call) {
  // Without a viewer nothing is sent. `shared_from_this` needs the device to be owned by a
  // `shared_ptr` when this runs.
  if (auto viewer = detegateToDetailView()) call(*viewer, shared_from_this());
}

void RyxNVRDevice::deviceConnecterOnPlaybackStartPlay(const std::shared_ptr<RyxNVRDevice>&, int32_t channel,
                                                      platform::TimePoint startTime,
                                                      platform::TimePoint endTime) {
  _myLastPlayMode.store(1);
  // Cleared so that the first picture time of the new playback is reported even when it equals the
  // last time of the previous one.
  _lastPlaybackTime.store(0);
  tellViewer([&](core::DeviceDelegate& d, const auto& self) {
    d.deviceOnPlaybackStartPlay(self, channel, startTime, endTime);
  });
}

void RyxNVRDevice::deviceConnecterOnPlaybackStartPlayFail(const std::shared_ptr<RyxNVRDevice>&,
                                                          int32_t channel, int32_t reason) {
  // The failure clears the time but leaves the mode as it was.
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
  // The recording-mode reports keep the source's channel number as given.
  tellViewer([&](core::DeviceDelegate& d, const auto& self) { d.deviceOnRecordOff(self, channel); });
}

void RyxNVRDevice::deviceConnecterOnRecAlways(const std::shared_ptr<RyxNVRDevice>&, int32_t channel) {
  tellViewer([&](core::DeviceDelegate& d, const auto& self) { d.deviceOnRecAlways(self, channel); });
}

void RyxNVRDevice::deviceConnecterOnSignalLost(const std::shared_ptr<RyxNVRDevice>&,
                                               const std::string& text) {
  loseSignal(text);
}

}  // namespace recorders
