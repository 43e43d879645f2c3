#pragma once
// The playback commands a recorder's stream source carries out for a channel.
// Each recorder kind names the source that takes them (the playback source on
// the maker's families, the secondary source's shared login on the Dynacolor
// platform); the channel only forwards.
//
// Threads: as the implementing source says (the commands may block their
// caller).
#include <cstdint>

#include "core/Text.h"
#include "platform/Timing.h"

namespace recorders {

class RecorderPlaybackSource {
 public:
  virtual ~RecorderPlaybackSource() = default;
  virtual void startPlayback(int32_t channel, platform::TimePoint startTime, platform::TimePoint endTime) = 0;
  virtual void stopPlayback(int32_t channel) = 0;
  virtual void pausePlayback(int32_t channel) = 0;
  virtual void resumePlayback(int32_t channel) = 0;
  // Fast forward and rewind; none where the recorder has no such command.
  virtual core::OptString ffPlayback(int32_t channel) = 0;
  virtual core::OptString rfPlayback(int32_t channel) = 0;
};

}  // namespace recorders
