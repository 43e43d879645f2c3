#pragma once
// A channel of the Dynacolor-platform recorder ("1" to "8"). It makes no sources
// of its own: the device hands in its three shared sources, and the pictures
// the device routes to it are decoded by the base channel's device-frame path
// (by their "Content-Type"). Playback operations go to the secondary source,
// which carries them out on the shared login. No pan-tilt-zoom, no commands with
// an effect, no sound.
//
// Threads: as the base channel. Pictures arrive on the main thread while the
// device holds `handOverMutex` and go into the channel's decode queue; they are
// decoded, stored and shown to the viewers on a decoding-pool thread. The
// playback operations block the calling thread (see the client); the others
// may be called from any thread.
#include <memory>
#include <mutex>
#include <vector>

#include "core/Record.h"
#include "recorders/RecorderChannel.h"

namespace recorders {

class DynaDuvoNVRChannel : public RecorderChannel {
 public:
  void setHostString(const core::OptString& host) override;
  void resetPanTiltZoom(bool) override {}
  void relativePan(float, float, float) override {}

  // The recorder has no recording timeline.
  std::vector<std::shared_ptr<core::Record>> timelineFrom(platform::TimePoint from, platform::TimePoint to,
                                                          int parts) {
    (void)from, (void)to, (void)parts;
    return {};
  }

  // Held by the device while it hands a picture to this channel.
  std::recursive_mutex& handOverMutex() { return _handOverMutex; }

 protected:
  std::shared_ptr<RecorderPlaybackSource> playbackSource() const override;

 private:
  std::recursive_mutex _handOverMutex;
};

}  // namespace recorders
