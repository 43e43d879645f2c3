#pragma once
// A recorder of the maker's three families (`ZorvelAxoNVRDevice` "RYX-Axo" with
// 9 channels, `ZorvelBexoNVRDevice` "RYX-Bexo" and `ZorvelCirroNVRDevice`
// "RYX-Cirro" with 16 are this class fixed to one family, ZorvelRecorders.h).
// It makes three shared stream sources (primary, secondary, playback), builds
// its channels on the global queue and hands the same three sources to each,
// routes every frame the sources deliver to the channel its header's channel
// mask names (any mask that names no single channel of the family goes to the
// first), reports the picture times, and passes the playback and recording
// reports of its sources on to `detegateToDetailView`, among them the end of a
// recording, which the playback stream itself tells (MavStreamParser) and the
// source's playback session reports once it is back to live.
//
// Threads:
// - `sync` builds, configures and activates the channels on a global-queue
//   task (one blocking pan-tilt-zoom query per channel) and announces the list
//   (`channelListDidUpdatedFromDevice`) from the main queue. The list is guarded:
//   frames routed while it is being rebuilt see a consistent list.
// - Frames arrive on the main thread (the sources' sockets); routing, decoding,
//   the viewers' calls and `deviceOnTimecode` run there.
// - The playback reports arrive on the main thread, the recording-mode reports
//   on a global-queue thread, and go to `detegateToDetailView` on that thread.
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "recorders/RecorderDevice.h"
#include "recorders/ryx/RyxFamily.h"
#include "recorders/ryx/RyxLiveVideoHttpStreamSource.h"
#include "recorders/ryx/RyxNVRChannel.h"

namespace recorders {

class RyxNVRDevice : public RecorderDevice<RyxNVRDevice, RyxLiveVideoHttpStreamSource, RyxNVRChannel>,
                     public RyxNVRDeviceDelegate {
 public:
  explicit RyxNVRDevice(RyxFamily family);

  RyxFamily family() const { return _family; }
  // "RYX-Axo", "RYX-Bexo", "RYX-Cirro".
  static const char* typeTextOf(RyxFamily family);

  core::OptString Type() const override { return std::string(typeTextOf(_family)); }

  // Stops the playback of the first channel and forgets that a playback started.
  void stopPlaybackAndBackToLive();

  // RyxNVRDeviceDelegate
  void ryxNVRDevice(const std::shared_ptr<RyxNVRDevice>& device, std::span<const uint8_t> payload,
                    std::span<const uint8_t> header, int32_t infoType) override;
  void ryxNVRDeviceDidReachEndOfRecording(const std::shared_ptr<RyxNVRDevice>& device) override;
  void deviceConnecterOnPlaybackStartPlay(const std::shared_ptr<RyxNVRDevice>& device, int32_t channel,
                                          platform::TimePoint startTime,
                                          platform::TimePoint endTime) override;
  void deviceConnecterOnPlaybackStartPlayFail(const std::shared_ptr<RyxNVRDevice>& device, int32_t channel,
                                              int32_t reason) override;
  void deviceConnecterOnPlaybackPlay(const std::shared_ptr<RyxNVRDevice>& device, int32_t channel) override;
  void deviceConnecterOnPlaybackPause(const std::shared_ptr<RyxNVRDevice>& device, int32_t channel) override;
  void deviceConnecterOnPlaybackStop(const std::shared_ptr<RyxNVRDevice>& device, int32_t channel) override;
  void deviceConnecterOnPlaybackSpeed(const std::shared_ptr<RyxNVRDevice>& device, int32_t channel,
                                      int32_t speed) override;
  void deviceConnecterOnRecordOff(const std::shared_ptr<RyxNVRDevice>& device, int32_t channel) override;
  void deviceConnecterOnRecAlways(const std::shared_ptr<RyxNVRDevice>& device, int32_t channel) override;
  void deviceConnecterOnSignalLost(const std::shared_ptr<RyxNVRDevice>& device,
                                   const std::string& text) override;

  using RecorderDevice::channelList;
  uint64_t lastPlaybackTime() const { return _lastPlaybackTime.load(); }
  int32_t myLastPlayMode() const { return _myLastPlayMode.load(); }

 protected:
  int channelCount() const override { return channelCountOf(_family); }
  // Each channel asks the recorder for its pan-tilt-zoom head while it is set up.
  platform::DispatchQueue& setupQueue() const override { return platform::globalQueue(); }
  // The family's classes (the family devices make their own named ones).
  std::shared_ptr<RyxLiveVideoHttpStreamSource> makeSource() override;
  std::shared_ptr<RyxNVRChannel> makeChannel() override;

 private:
  void routeVideo(std::span<const uint8_t> payload, std::span<const uint8_t> header);
  void routeAudio(std::span<const uint8_t> payload, std::span<const uint8_t> header);
  // `stopPlayback` with 0 to the first channel, then the stop report with 0.
  void endOfStream();
  template <typename Call>
  void tellViewer(Call call);

  const RyxFamily _family;
  std::atomic<uint64_t> _lastPlaybackTime{0};
  // 1 once a playback start was reported, until `stopPlaybackAndBackToLive`;
  // it decides nothing about a frame (the end of a recording is the playback
  // stream's to tell).
  std::atomic<int32_t> _myLastPlayMode{0};
};

}  // namespace recorders
