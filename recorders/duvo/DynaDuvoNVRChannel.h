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
#include <string>
#include <vector>

#include "core/Channel.h"
#include "core/Record.h"

namespace recorders {

class DynacolorDuvoLiveVideoHttpStreamSource;

class DynaDuvoNVRChannel : public core::Channel {
 public:
  void init() override;
  void sync() override {}
  void setHostString(const core::OptString& host) override;
  void setUserString(const core::OptString& user) override;
  void setPasswordString(const core::OptString& password) override;
  bool CapableOf(const std::string& capability) override;
  core::CommandSections AvailableCommands() override;
  void resetPanTiltZoom(bool) override {}
  void relativePan(float, float, float) override {}

  // The device's shared sources; each makes this channel the source's delegate.
  void setPrimaryVideoSource(const std::shared_ptr<core::StreamSource>& source) { setVideoStream(source); }
  void setSecondVideoSource(const std::shared_ptr<core::StreamSource>& source) {
    setSecondaryVideoStream(source);
  }
  void setAudioSource(const std::shared_ptr<core::StreamSource>& source) { setAudioStream(source); }
  void setPlaybackSource(const std::shared_ptr<core::StreamSource>& source) {
    setPlaybackVideoStream(source);
  }
  // Appends capability names.
  void updateCapability(const std::vector<std::string>& capabilities);
  // The recorder has no recording timeline.
  std::vector<std::shared_ptr<core::Record>> timelineFrom(platform::TimePoint from, platform::TimePoint to,
                                                          int parts) {
    (void)from, (void)to, (void)parts;
    return {};
  }

  void startPlayback(int32_t channel, platform::TimePoint startTime, platform::TimePoint endTime);
  void stopPlayback(int32_t channel);
  void pausePlayback(int32_t channel);
  void resumePlayback(int32_t channel);
  core::OptString ffPlayback(int32_t channel);
  core::OptString rfPlayback(int32_t channel);

  core::OptString ChannelID() const;
  void setChannelID(const core::OptString& channelID);
  core::OptString HostAddress() const;
  void setHostAddress(const core::OptString& host);

  // Held by the device while it hands a picture to this channel.
  std::recursive_mutex& handOverMutex() { return _handOverMutex; }

 private:
  std::shared_ptr<DynacolorDuvoLiveVideoHttpStreamSource> secondary() const;

  mutable std::mutex _fieldsMutex;
  std::recursive_mutex _handOverMutex;
  core::CommandSections _availableCommands;
  std::vector<std::string> _capabilities;
  core::OptString _channelID;
  core::OptString _hostAddress;
};

}  // namespace recorders
