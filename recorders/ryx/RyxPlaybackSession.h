#pragma once
// The playback of a maker recorder's stream source (RyxLiveVideoHttpStreamSource
// holds one): whether the source plays back or shows live pictures, the
// channel and times asked for, the start that waits for its first frame, and
// the playback client that carries it, with the playback commands (pause,
// play, steps, speeds, the recorded days and minutes).
//
// Starting: the live stream stops (the source keeps its client, stopped) and
// the playback client ends any playback it runs and starts the new one, so a
// start over a running playback replaces it with no return to live between
// the two. A playback has started when its recorded stream delivers: the
// start report waits for the first frame (or the end of the recording).
//
// Each start gets an identity, a number the session counts up (a replay after a
// loss is a start too), which the client attaches to the stream it opens for
// that start; every report of the client names the start whose stream it comes
// from. The session acts on a report only when it names the start that runs
// now: the start outcome, pictures, end of recording, error or disconnection of
// an earlier start's stream (which may still reach the main thread after a new
// start was asked, since the old and the new stream share one client) decide
// nothing and show nothing; that stream is closed if the client still carries it.
//
// Every ending takes the one way back to live, `returnToLive`: the user
// leaves (`stop`), the recording ends, the recorder refuses the start (no
// play identifier, no recording at that minute, a socket that refuses at once,
// a refused stream), or the stream ends before its first frame. It closes the
// playback connection at once (left open, the connection would idle until the
// recorder closed it, and that close would count as a lost connection), opens
// the live stream again through the source, then reports the ending: nothing
// when left, the end of the recording to the device, otherwise the start
// failure with its reason (1 no play identifier, 2 no recording or a refused
// stream, 3 the socket refused or the connection ended). None of these is a
// loss: no lost-signal text, no reconnect, nothing replayed.
//
// A playback connection lost after its first frame is a loss of the source: it
// drops the client (`dropClient`), reconnects later and hands the session a new
// client (`connect`), on which the kept playback starts again.
//
// Threads: `start`, `stop` and `connect` from any thread (the client's socket
// work goes to the main thread); the client's reports arrive on the main thread.
// `pause`, `play`, the blocking step and speed and the recording lists block
// their calling thread (any but the main thread's) for their commands; `step`
// and `speed` run theirs on the global queue and report on the main queue. The
// owner is called without the session's lock held.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/Timing.h"
#include "recorders/ryx/RyxNVRDeviceDelegate.h"
#include "recorders/ryx/RyxPlaybackClient.h"

namespace recorders {

class RyxPlaybackSession;

// What the source shows: live pictures or a playback.
enum class RyxPlayMode { Live, Playback };

// What a playback session asks of the source that holds it.
class RyxPlaybackSessionOwner {
 public:
  virtual ~RyxPlaybackSessionOwner() = default;
  using DeviceCall = std::function<void(RyxNVRDeviceDelegate&, const std::shared_ptr<RyxNVRDevice>&)>;
  // A playback replaces the live stream: the live client stops and stays held.
  virtual void stopLiveForPlayback() = 0;
  // The live side of the way back to live: the live stream opens again.
  virtual void returnToLive() = 0;
  // The playback connection was lost after its first frame: `error`, or none
  // when the connection ended.
  virtual void playbackConnectionLost(const RyxError* error) = 0;
  // `call` with the device's delegate and the device, when one is attached.
  virtual void reportToDevice(const DeviceCall& call) = 0;
  // The session, kept alive through its owner, for tasks that outlive a call.
  virtual std::weak_ptr<RyxPlaybackSession> weakPlaybackSession() = 0;
};

class RyxPlaybackSession : public RyxPlaybackClientDelegate {
 public:
  // How a playback ends.
  enum class Ending { Left, Ended, Refused, Failed };
  // The start failure reasons reported to the device.
  static constexpr int32_t kReasonNoPlayId = 1;
  static constexpr int32_t kReasonRefused = 2;
  static constexpr int32_t kReasonNoConnection = 3;

  explicit RyxPlaybackSession(RyxPlaybackSessionOwner& owner) : _owner(owner) {}

  RyxPlayMode mode() const;
  std::shared_ptr<RyxPlaybackClient> client() const;

  // Keeps the client `make` answers when the session has none; in playback
  // mode the kept playback starts on it (the live stream stays stopped).
  void connect(const std::function<std::shared_ptr<RyxPlaybackClient>()>& make);
  // Forgets the client (a loss, a reconnect, a deactivation) and answers it for
  // the caller to retire; the mode and the playback asked for stay.
  std::shared_ptr<RyxPlaybackClient> dropClient();

  // Plays back `channel` from `startTime` to `endTime`, in place of live
  // pictures or of the playback that runs.
  void start(int32_t channel, platform::TimePoint startTime, platform::TimePoint endTime);
  // The user leaves the playback.
  void stop() { returnToLive(Ending::Left, 0, nullptr, 0); }

  void pause(int32_t channel);
  void play(int32_t channel);
  // Pause, then one step of `offset` seconds: `step` through the global queue,
  // `blockingStep` on the calling thread.
  void step(int32_t channel, int32_t offset);
  void blockingStep(int32_t channel, int32_t offset);
  // `speed` in thousandths; only 1000, 2000, ... 32000 are sent, any other is
  // reported as 0.
  void speed(int32_t speed, int32_t channel);
  void blockingSpeed(int32_t speed, int32_t channel);
  std::optional<std::vector<std::string>> getRecordedDays(int32_t channel, int32_t year, int32_t month);
  std::optional<std::vector<std::string>> getRecordedMins(int32_t channel, int32_t year, int32_t month,
                                                          int32_t day);

  // RyxPlaybackClientDelegate
  void playbackClientDidReceiveData(RyxPlaybackClient& client, RyxPlaybackStartId start,
                                    std::span<const uint8_t> payload, std::span<const uint8_t> header,
                                    int32_t infoType) override;
  void playbackClientDidReachEnd(RyxPlaybackClient& client, RyxPlaybackStartId start) override;
  void playbackClientDidReceiveError(RyxPlaybackClient& client, RyxPlaybackStartId start,
                                     const RyxError& error) override;
  void playbackClientDidDisconnect(RyxPlaybackClient& client, RyxPlaybackStartId start,
                                   const RyxError& error) override;
  void playbackClientMediaPlayRequestStatus(RyxPlaybackClient& client, RyxPlaybackStartId start,
                                            int32_t channel, platform::TimePoint startTime,
                                            platform::TimePoint endTime, int32_t status) override;

 private:
  struct Asked {
    int32_t channel = 0;
    platform::TimePoint startTime{}, endTime{};
  };
  // What a report of `client` that its playback is over (or broke) means.
  enum class Verdict { Stale, StartFailed, Lost };

  // The one way back to live, for every ending; a report `from` a client (none
  // for the user's stop) ends the playback only when it answers the current
  // start. Nothing when the session is live already.
  void returnToLive(Ending ending, int32_t reason, RyxPlaybackClient* from, RyxPlaybackStartId start);
  Verdict verdictOn(RyxPlaybackClient& client, RyxPlaybackStartId start);
  // Whether a report of `client` for `start` answers the start that runs now;
  // the caller holds `_mutex`.
  bool answersLocked(const RyxPlaybackClient& client, RyxPlaybackStartId start) const {
    return _client.get() == &client && start == _current;
  }
  // `answersLocked` with the lock taken; a report that answers no current start
  // is retired.
  bool answers(RyxPlaybackClient& client, RyxPlaybackStartId start);
  // A report that answers no current start: when it comes from an earlier start
  // of the held client, that start's stream is closed if the client still
  // carries it. Called without `_mutex`.
  void retireEarlier(RyxPlaybackClient& client, RyxPlaybackStartId start);
  void reportStarted(const Asked& asked);
  template <class Call>
  void report(Call&& call) {
    _owner.reportToDevice(std::forward<Call>(call));
  }

  RyxPlaybackSessionOwner& _owner;
  mutable std::mutex _mutex;
  RyxPlayMode _mode = RyxPlayMode::Live;
  Asked _asked;
  bool _startPending = false;
  RyxPlaybackStartId _starts = 0;   // the identities given so far
  RyxPlaybackStartId _current = 0;  // the start that runs (or ran last)
  std::shared_ptr<RyxPlaybackClient> _client;
};

}  // namespace recorders
