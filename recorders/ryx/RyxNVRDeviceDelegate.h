#pragma once
// What a maker recorder's stream source, and its playback session, send the
// device the source belongs to.
//
// Threads: as the sending source says (RyxLiveVideoHttpStreamSource.h).
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "platform/Timing.h"

namespace recorders {

class RyxNVRDevice;

// What a recorder source sends its device (`ZorvelBexoNVRDeviceDelegate` and
// its twins): the frames, and the reports whose names begin with
// deviceConnecter. The first argument is the device the source belongs to.
class RyxNVRDeviceDelegate {
 public:
  virtual ~RyxNVRDeviceDelegate() = default;
  // One frame: `payload` (possibly empty) and the frame's `header` (128-byte
  // video with infoType 0, 48-byte audio with 1), valid until the call returns.
  virtual void ryxNVRDevice(const std::shared_ptr<RyxNVRDevice>& device, std::span<const uint8_t> payload,
                            std::span<const uint8_t> header, int32_t infoType) = 0;
  // The playback client reached the end of the recording.
  virtual void ryxNVRDeviceDidReachEndOfRecording(const std::shared_ptr<RyxNVRDevice>& device) = 0;
  virtual void deviceConnecterOnPlaybackStartPlay(const std::shared_ptr<RyxNVRDevice>& device,
                                                  int32_t channel, platform::TimePoint startTime,
                                                  platform::TimePoint endTime) = 0;
  virtual void deviceConnecterOnPlaybackStartPlayFail(const std::shared_ptr<RyxNVRDevice>& device,
                                                      int32_t channel, int32_t reason) = 0;
  virtual void deviceConnecterOnPlaybackPlay(const std::shared_ptr<RyxNVRDevice>& device,
                                             int32_t channel) = 0;
  virtual void deviceConnecterOnPlaybackPause(const std::shared_ptr<RyxNVRDevice>& device,
                                              int32_t channel) = 0;
  virtual void deviceConnecterOnPlaybackStop(const std::shared_ptr<RyxNVRDevice>& device,
                                             int32_t channel) = 0;
  virtual void deviceConnecterOnPlaybackSpeed(const std::shared_ptr<RyxNVRDevice>& device, int32_t channel,
                                              int32_t speed) = 0;
  virtual void deviceConnecterOnRecordOff(const std::shared_ptr<RyxNVRDevice>& device, int32_t channel) = 0;
  virtual void deviceConnecterOnRecAlways(const std::shared_ptr<RyxNVRDevice>& device, int32_t channel) = 0;
  virtual void deviceConnecterOnPlaybackStepNext(const std::shared_ptr<RyxNVRDevice>&, int32_t, uint64_t) {}
  virtual void deviceConnecterOnPlaybackStepPrev(const std::shared_ptr<RyxNVRDevice>&, int32_t, uint64_t) {}
  virtual void deviceConnecterOnPlaybackGotoTime(const std::shared_ptr<RyxNVRDevice>&, int32_t, uint64_t) {}
  // A client reported an error: every channel gets `text` as its lost signal.
  virtual void deviceConnecterOnSignalLost(const std::shared_ptr<RyxNVRDevice>& device,
                                           const std::string& text) = 0;
};

}  // namespace recorders
