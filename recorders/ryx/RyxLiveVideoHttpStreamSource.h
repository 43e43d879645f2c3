#pragma once
// The stream source of a maker recorder (`ZorvelAxoLiveVideoHttpStreamSource`,
// `ZorvelBexoLiveVideoHttpStreamSource`, `ZorvelCirroLiveVideoHttpStreamSource`
// are this class fixed to one family, ZorvelRecorders.h). The device makes three
// and hands the same three to every channel; the channels connect the secondary
// one, whose live client carries the video and sound of every channel over one
// connection. The source never hands a frame to a channel: every frame goes to
// the device, which routes it by the channel mask of its header.
//
// The source owns the live client and the recording-mode control; its playback
// session (RyxPlaybackSession.h) owns the playback client, the play mode and
// the playback commands, and says when a playback ends how it goes back to
// live. In live mode `connect` starts the live client; in playback mode the
// session starts the kept playback instead. `disconnect` does nothing (a
// channel without viewers leaves the shared connection running);
// `DisconnectRYXAxo` (a channel deactivated) stops and drops the clients and
// disarms the reconnect.
//
// Losses: a client whose connection ends is dropped, the loss is counted over
// the source's whole life, every channel of the device (through the device;
// the delegate alone when there is no device) gets the lost-signal text
// "Connection Timeout.", and while the source is armed and has
// counted fewer than "recorder.maxFailures" (200) losses the clients are made
// anew after "recorder.reconnect" (10 s), in playback mode starting the same
// playback again. A client that reports an error ("401 Unauthorized",
// "Unknown Error!", a socket that refuses at once) is handled the same way,
// except that its description is the lost-signal text. `connect` arms the
// reconnect again; a playback start holds it while it replaces the live stream
// and leaves the arming as it was (a source deactivated meanwhile stays so).
// A playback that ends or cannot start is no loss (the session's way back to
// live).
//
// Back to live (`returnToLive`), the live client that the playback stopped
// opens again on the main thread, on the same login where the recorder takes
// it (RyxHttpClient::returnToLive): the channels go on being watched through a
// playback (the list's previews, the summary), so nothing else would bring
// their live pictures back.
//
// Every "recorder.recordingModeCheck" (5 s) a main-queue timer asks the control
// for the recording mode; its answer becomes the device report onRecAlways (1)
// or onRecordOff (0).
//
// Threads:
// - `connect`, `DisconnectRYXAxo`, the loss handling, the reconnect and the timer
//   run on the main thread; called elsewhere, `connect` and `DisconnectRYXAxo`
//   are carried out on the main queue.
// - Frames reach the device (`ryxNVRDevice`) on the main thread, the thread of
//   the clients' sockets; so do the playback start, speed, pause, play and lost
//   signal reports.
// - The recording-mode reports reach the device on a global-queue thread.
// - `pausePlayback`, `resumePlayback`, `setRecordingOff`, `setRecordingAlways`,
//   `getRecordedDays` and `getRecordedMins` block their calling thread (any
//   thread but the main thread's) for their commands; `speed` and
//   `stepNext`/`stepPrev` run their commands on the global queue and report on
//   the main queue, while `blockingSpeed` and `blockingStepNext`/`blockingStepPrev`
//   block their calling thread and report on it, as the pause does. Dropping the
//   clients (`DisconnectRYXAxo`, a reconnect) sends a running playback's stop
//   command from the global queue.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/StreamSource.h"
#include "platform/Dispatch.h"
#include "platform/Timing.h"
#include "recorders/RecorderLiveStreamSource.h"
#include "recorders/ryx/RyxControl.h"
#include "recorders/ryx/RyxFamily.h"
#include "recorders/ryx/RyxHttpClient.h"
#include "recorders/ryx/RyxNVRDeviceDelegate.h"
#include "recorders/ryx/RyxPlaybackClient.h"
#include "recorders/ryx/RyxPlaybackSession.h"

namespace recorders {

class RyxLiveVideoHttpStreamSource
    : public RecorderLiveStreamSource<RyxNVRDevice, RyxNVRDeviceDelegate,
                                      &RyxNVRDeviceDelegate::deviceConnecterOnSignalLost>,
      public RyxHttpClientDelegate,
      public RyxControlDelegate,
      private RyxPlaybackSessionOwner {
 public:
  explicit RyxLiveVideoHttpStreamSource(RyxFamily family);
  ~RyxLiveVideoHttpStreamSource() override;

  RyxFamily family() const { return _family; }

  void DisconnectRYXAxo() override { disarmThenDisconnect(); }

  // The playback and recording-mode commands are virtual so that a screen can be
  // tried against a source that records them instead of reaching a recorder.

  // A start while a playback runs replaces it, with no live stream between.
  void startPlayback(int32_t channel, platform::TimePoint startTime, platform::TimePoint endTime) override;
  // Back to live pictures (nothing while they show).
  void stopPlayback(int32_t channel) override;
  void pausePlayback(int32_t channel) override;
  void resumePlayback(int32_t channel) override;
  virtual void stepNext(int32_t channel);
  virtual void stepPrev(int32_t channel);
  // "1X", "2X", "4X", "8X", "16X", "32X".
  static std::vector<std::string> getSupportedSpeeds();
  // The speed of such an entry in thousandths ("4X" -> 4000): the number before
  // the entry's first "=" as the platform reads it; 1000 for any number that is
  // no other supported speed.
  static int32_t speedOfSupportedSpeed(std::string_view entry);
  // `speed` in thousandths; only 1000, 2000, ... 32000 are sent, any other is
  // reported as 0.
  virtual void speed(int32_t speed, int32_t channelNO);
  // The same three on the calling thread (any but the main thread's), reports
  // included: the commands a screen's command queue sends one after another, and
  // their reports, keep the order given.
  virtual void blockingStepNext(int32_t channel);
  virtual void blockingStepPrev(int32_t channel);
  virtual void blockingSpeed(int32_t speed, int32_t channelNO);
  // None in these families.
  core::OptString ffPlayback(int32_t channel) override { return (void)channel, std::nullopt; }
  core::OptString rfPlayback(int32_t channel) override { return (void)channel, std::nullopt; }
  virtual std::optional<std::vector<std::string>> getRecordedDays(int32_t channel, int32_t year,
                                                                  int32_t month);
  virtual std::optional<std::vector<std::string>> getRecordedMins(int32_t channel, int32_t year,
                                                                  int32_t month, int32_t day);
  virtual void setRecordingOff(int32_t channel);
  virtual void setRecordingAlways(int32_t channel);
  virtual void checkRecordingMode(int32_t number);
  void doCheckRecordingMode() { checkRecordingMode(0); }

  void fnReconnectWhileActivated() override;

  // RyxHttpClientDelegate
  void httpClientDidReceiveData(RyxHttpClient& client, std::span<const uint8_t> payload,
                                std::span<const uint8_t> header, int32_t infoType) override;
  void httpClientDidReceiveError(RyxHttpClient& client, const RyxError& error) override;
  void httpClientDidDisconnect(RyxHttpClient& client, const RyxError& error) override;
  // RyxControlDelegate
  void controlRecordingModeChanged(RyxControl& control, int32_t mode) override;

  // State, for the device, the viewer and tests.
  std::shared_ptr<RyxHttpClient> httpClient() const;
  std::shared_ptr<RyxPlaybackClient> playbackClient() const { return _playback.client(); }
  std::shared_ptr<RyxControl> control() const;
  RyxPlayMode playMode() const { return _playback.mode(); }
  bool timerRunning() const;

 private:
  std::shared_ptr<RyxLiveVideoHttpStreamSource> self();
  void connectOnMain() override;
  void disconnectOnMain() override;
  void armTimer();
  // The client of a lost connection is dropped (the live one, or else the
  // playback's), the loss counted, the reconnect scheduled, and `text` becomes
  // every channel's lost signal.
  enum class Lost { Live, Playback };
  void connectionDidDisconnect(Lost kind, const std::string& text);
  // Stops and drops every client (the caller decides about the flags).
  void dropClients();

  // RyxPlaybackSessionOwner
  void stopLiveForPlayback() override;
  void returnToLive() override;
  void playbackConnectionLost(const RyxError* error) override;
  void reportToDevice(const DeviceCall& call) override;
  std::weak_ptr<RyxPlaybackSession> weakPlaybackSession() override;

  const RyxFamily _family;
  std::shared_ptr<RyxHttpClient> myHttpClient;
  std::shared_ptr<RyxControl> myControl;
  RyxPlaybackSession _playback{*this};
  std::shared_ptr<platform::DispatchTask> _checkRecModeTimer;
  std::vector<std::shared_ptr<platform::DispatchTask>> _reconnects;
};

}  // namespace recorders
