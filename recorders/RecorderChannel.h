#pragma once
// What every channel of a recorder does alike: it makes no sources of its own
// (the device hands in its three shared sources), passes its user name and
// password on to them, answers the same command sections ("SECTION_DIO" with
// "SWITCH_DO"; patrol, preset tour and pan-tilt-zoom reset), keeps the
// capabilities the device and the kind give it, its channel number and host
// text, and forwards the playback commands to the source the kind names.
//
// A recorder kind writes what differs: `playbackSource` (which source takes
// the playback commands), `setHostString` (the connection texts of its
// sources), and, where it needs them, the playback gate, the credential texts
// its sources get, pan-tilt-zoom, sound and its own frame path.
//
// Threads: as core/Channel; the fields here may be read and written from any
// thread. The playback commands run on their caller's thread and block it as
// the source says.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/Channel.h"
#include "recorders/RecorderPlaybackSource.h"

namespace recorders {

class RecorderChannel : public core::Channel {
 public:
  void init() override;
  void sync() override {}
  void setUserString(const core::OptString& user) override;
  void setPasswordString(const core::OptString& password) override;
  bool CapableOf(const std::string& capability) override;
  core::CommandSections AvailableCommands() override;

  // The device's shared sources; each makes this channel the source's delegate.
  void setPrimaryVideoSource(const std::shared_ptr<core::StreamSource>& source) { setVideoStream(source); }
  void setSecondVideoSource(const std::shared_ptr<core::StreamSource>& source) {
    setSecondaryVideoStream(source);
  }
  void setPlaybackSource(const std::shared_ptr<core::StreamSource>& source) {
    setPlaybackVideoStream(source);
  }
  void setAudioSource(const std::shared_ptr<core::StreamSource>& source) { setAudioStream(source); }
  // Appends capability names.
  void updateCapability(const std::vector<std::string>& capabilities);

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

 protected:
  enum class PlaybackCommand { Start, Stop, Pause, Resume };

  // The source that carries this kind's playback commands; none drops them.
  virtual std::shared_ptr<RecorderPlaybackSource> playbackSource() const = 0;
  // Asked before start, stop, pause and resume go out; false holds the command
  // back. Every command goes by default.
  virtual bool shouldSendPlayback(PlaybackCommand command) { return (void)command, true; }
  // The user name or password text the sources get; the channel's own by default.
  virtual core::OptString sourceCredential(const core::OptString& value) const { return value; }

  // The channel's primary, secondary and playback sources that are set.
  std::vector<std::shared_ptr<core::StreamSource>> sources() const;

 private:
  mutable std::mutex _recorderFieldsMutex;
  core::CommandSections _availableCommands;
  std::vector<std::string> _capabilities;
  core::OptString _channelID;
  core::OptString _hostAddress;
};

}  // namespace recorders
