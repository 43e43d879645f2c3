#pragma once
// The stream source of a maker recorder (`ZorvelAxoLiveVideoHttpStreamSource`,
// `ZorvelBexoLiveVideoHttpStreamSource`, `ZorvelCirroLiveVideoHttpStreamSource`
// are this class fixed to one family, ZorvelRecorders.h). The device makes three
// and hands the same three to every channel; the channels connect the secondary
// one, whose live client carries the video and sound of every channel over one
// connection. The source never hands a frame to a channel: every frame goes to
// the device, which routes it by the channel mask of its header.
//
// The source owns the family's three clients: the live client, the playback
// client and the recording-mode control. In live mode `connect` starts the live
// client; in playback mode it starts the kept playback on the playback client
// instead. `disconnect` does nothing (a channel without viewers leaves the shared
// connection running); `DisconnectRYXAxo` (a channel deactivated) stops and
// drops the clients and disarms the reconnect.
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
// The end of a recording is no loss: the source goes back to live mode and
// closes the playback connection without a report, so nothing replays the
// playback until a new one starts.
//
// A playback has started when its recorded stream delivers: the start report
// waits for the first frame (or the end of the recording). A start the
// recorder turns down (no play identifier, no recording at that minute, a
// socket that refuses), and a stream that is refused, or ends or falls silent
// before its first frame, is a playback that cannot start: the start failure
// is reported (reason 1 no identifier, 2 no recording or refused, 3 socket
// refused or ended) and the source goes back to live mode, with no lost-signal
// text and no reconnect.
//
// Back in live mode (`stopPlayback`, the end of a recording, a start that
// failed) the live client that the playback stopped is opened again on the
// main thread, on the same login where the recorder takes it (RyxHttpClient::
// resume): the channels go on being watched all along (the list's previews,
// the summary), so nothing else would bring their live pictures back.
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
//   block their calling thread and report on it, as the pause does. Dropping the clients (`DisconnectRYXAxo`,
//   a reconnect) sends a running playback's stop command from the global queue.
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
#include "recorders/ryx/RyxPlaybackClient.h"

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

class RyxLiveVideoHttpStreamSource
    : public RecorderLiveStreamSource<RyxNVRDevice, RyxNVRDeviceDelegate,
                                      &RyxNVRDeviceDelegate::deviceConnecterOnSignalLost>,
      public RyxHttpClientDelegate,
      public RyxPlaybackClientDelegate,
      public RyxControlDelegate {
 public:
  explicit RyxLiveVideoHttpStreamSource(RyxFamily family);
  ~RyxLiveVideoHttpStreamSource() override;

  RyxFamily family() const { return _family; }

  void DisconnectRYXAxo() override { disarmThenDisconnect(); }

  // The playback and recording-mode commands are virtual so that a screen can be
  // tried against a source that records them instead of reaching a recorder.

  void startPlayback(int32_t channel, platform::TimePoint startTime, platform::TimePoint endTime) override;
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
  // RyxPlaybackClientDelegate
  void playbackClientDidReachEnd(RyxPlaybackClient& client) override;
  void playbackClientDidReceiveData(RyxPlaybackClient& client, std::span<const uint8_t> payload,
                                    std::span<const uint8_t> header, int32_t infoType) override;
  void playbackClientDidReceiveError(RyxPlaybackClient& client, const RyxError& error) override;
  void playbackClientDidDisconnect(RyxPlaybackClient& client, const RyxError& error) override;
  void playbackClientMediaPlayRequestStatus(RyxPlaybackClient& client, int32_t channel,
                                            platform::TimePoint startTime, platform::TimePoint endTime,
                                            int32_t status) override;
  // RyxControlDelegate
  void controlRecordingModeChanged(RyxControl& control, int32_t mode) override;

  // State, for the device and for tests.
  std::shared_ptr<RyxHttpClient> httpClient() const;
  std::shared_ptr<RyxPlaybackClient> playbackClient() const;
  std::shared_ptr<RyxControl> control() const;
  std::string playMode() const;
  bool timerRunning() const;

 private:
  enum class Lost { Live, Playback };
  std::shared_ptr<RyxLiveVideoHttpStreamSource> self();
  void connectOnMain() override;
  void disconnectOnMain() override;
  void armTimer();
  // Pause, then one step of `offset` seconds (on the main queue, through the global queue).
  void step(int32_t channel, int32_t offset);
  void blockingStep(int32_t channel, int32_t offset);
  // Drops the client of that kind, counts the loss, schedules the reconnect.
  void connectionDidDisconnect(Lost kind);
  // The start report of a playback whose first frame (or end) has come.
  void reportPendingStart();
  // A playback stream that ended before its first frame: no loss, the start
  // failed; true when `client` had such a playback.
  bool failPendingStart(RyxPlaybackClient& client, int32_t reason);
  // Stops and drops every client (the caller decides about the flags).
  void dropClients();
  // Opens the live client again (on the main thread) if the source is still
  // in live mode and armed, and a playback had stopped it.
  void resumeLive();
  void resumeLiveOnMain();

  const RyxFamily _family;
  std::shared_ptr<RyxHttpClient> myHttpClient;
  std::shared_ptr<RyxPlaybackClient> myPlaybackClient;
  std::shared_ptr<RyxControl> myControl;
  std::string _playMode = "live";
  int32_t _playbackChID = 0;
  platform::TimePoint _playbackStartTime{};
  platform::TimePoint _playbackEndTime{};
  std::shared_ptr<platform::DispatchTask> _checkRecModeTimer;
  std::vector<std::shared_ptr<platform::DispatchTask>> _reconnects;
  // The recorder took the stream request of a playback that has delivered
  // nothing yet: its start report waits for the first frame.
  struct PendingStart {
    int32_t channel = 0;
    platform::TimePoint startTime{}, endTime{};
  };
  std::optional<PendingStart> _pendingStart;
};

}  // namespace recorders
