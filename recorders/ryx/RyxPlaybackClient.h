#pragma once
// The playback client of the maker recorders (`ZorvelAxoPlaybackClient`,
// `ZorvelBexoPlaybackClient`, `ZorvelCirroPlaybackClient` are this class for
// one family each, ZorvelFamilies.h). It plays back the recordings of one
// channel: play identifier, record check, "play/searchdata", then
// "/play/mav/nvrprofilestream" on its own raw TCP connection, whose frames go to
// its delegate. Through the same identifier it sends play, pause, stop, single
// steps and speeds, and it answers which days of a month and which minutes of a
// day hold recordings.
//
// Threads:
// - The socket work (`startPlayStream`, `stopPlayStream`, `connect`,
//   `disconnect`, `destroy`) belongs on the main thread; from another thread it
//   is posted there (`startPlayStream` then answers true). It never takes the
//   client's lock, so the main thread never waits for a request.
// - The commands and list queries block their calling thread, any thread but
//   the main thread's, for their HTTP requests (up to "recorder.request", 30 s,
//   each). The requests a playback start makes once connected run on the
//   global queue.
// - `play`, `pause` and `playSpeed` take no client lock, so they can run while
//   a list query holds it; every other command holds the client's recursive
//   lock (`clientLock`), so a list query and a playback start do not overlap.
// - Every delegate callback arrives on the main thread (the start outcome 4 on
//   the thread that called `startPlayStream`/`connect`).
//
// Starts: each `startPlayStream` is given the identity of the start it carries
// out (the playback session numbers its starts). The identity belongs to the
// stream that start opens, not to the client: every report of that stream (its
// start outcome, frames, end of recording, error, disconnection) names it, so a
// report of an earlier stream that reaches the delegate after a later start was
// asked is told apart although both came from this one client.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/Text.h"
#include "platform/Timing.h"
#include "recorders/ryx/RyxError.h"
#include "recorders/ryx/RyxStreamConnection.h"

namespace recorders {

class RyxPlaybackClient;

// The identity of a playback start, as the caller of `startPlayStream` gave it.
using RyxPlaybackStartId = uint64_t;

// What a playback client reports; the first argument is the reporting client,
// the second the start whose stream the report comes from.
class RyxPlaybackClientDelegate {
 public:
  virtual ~RyxPlaybackClientDelegate() = default;
  // One frame (views valid until the call returns); a frame may carry no payload.
  virtual void playbackClientDidReceiveData(RyxPlaybackClient& client, RyxPlaybackStartId start,
                                            std::span<const uint8_t> payload, std::span<const uint8_t> header,
                                            int32_t infoType) = 0;
  // The recording has ended (MavStreamParser: the header of the frame that
  // ends it); no frame follows.
  virtual void playbackClientDidReachEnd(RyxPlaybackClient& client, RyxPlaybackStartId start) {
    (void)client, (void)start;
  }
  // "401 Unauthorized" (the connection is then closed without a disconnected
  // report) or "Unknown Error!" (the stream broke the frame format; the
  // disconnected report follows).
  virtual void playbackClientDidReceiveError(RyxPlaybackClient& client, RyxPlaybackStartId start,
                                             const RyxError& error) = 0;
  // The stream connection has ended ("Disconnected").
  virtual void playbackClientDidDisconnect(RyxPlaybackClient& client, RyxPlaybackStartId start,
                                           const RyxError& error) = 0;
  // The outcome of a playback start: 3 the stream request has been sent, 4 the
  // socket refused at once to connect, 5 no play identifier, 6 the start minute
  // lies in no recording of that day.
  virtual void playbackClientMediaPlayRequestStatus(RyxPlaybackClient& client, RyxPlaybackStartId start,
                                                    int32_t channel, platform::TimePoint startTime,
                                                    platform::TimePoint endTime, int32_t status) = 0;
};

class RyxPlaybackClient : public RyxStreamConnection {
 public:
  static constexpr int32_t kStatusRequested = 3;
  static constexpr int32_t kStatusSocketRefused = 4;
  static constexpr int32_t kStatusNoPlayId = 5;
  static constexpr int32_t kStatusNoRecording = 6;

  // A port of 0 means 80. `timeoutSeconds`: the socket time-out (the sources give
  // 10). `isRelay` asks for profile 1 instead of 0.
  RyxPlaybackClient(RyxFamily family, std::string host, int port, core::OptString user,
                    core::OptString password, std::weak_ptr<RyxPlaybackClientDelegate> delegate,
                    double timeoutSeconds, bool isRelay);
  ~RyxPlaybackClient() override;

  // Command requests (RyxCommand): the value of `key`, none without a reply;
  // the raw body, none without a reply.
  static core::OptString getDataInKey(std::string_view data, std::string_view key);
  core::OptString httpRequestReturnDataKey(std::string_view command, std::string_view key);
  std::optional<std::string> httpRequest(std::string_view command);

  // The playback operations with the play identifier; each answers the reply's
  // "status" ("starttime" for `doGoto`, "speed" for `doSpeed`) and sends
  // nothing without an identifier. `doGoto` asks for the position plus
  // `offset` seconds.
  core::OptString doPlay();
  core::OptString doGoto(int32_t offset);
  core::OptString doSpeed(const std::string& word);
  core::OptString doPause();
  core::OptString doStop();

  // Whether the start minute of the current playback lies in a recording of the
  // channel on that day (walking the record pages).
  bool doCheckDateTimeForPlayback();
  // After a successful record check: "avdevids=<channel list>&recstarttime=
  // Y,M,D,h,m,0&recendtime=Y,M,D,h,m,0" (local time); none when it fails.
  core::OptString doGetRecEffectiveDateTimeCommandForPlayback();
  // "play/searchdata?id=<id>&<text>"; the reply is not read.
  void doSearchdataForPlay(const std::string& text);
  // Login ("config/login", repeated "recorder.playLoginRepeats" (1) time while
  // it answers "0"), then "play/getid", retried up to "recorder.playIdRetries"
  // (6) times after "recorder.playIdWait" (2 s) while it gives no valid
  // identifier. The identifier or the empty text.
  std::string doGetID();
  // Obtains the play identifier once and keeps it; false without one.
  bool retainPlaybackID();
  // The requests before the stream request (identifier, record check, search),
  // under the client's lock; blocks its calling thread. Answers the start status.
  int32_t mediaPlay();
  // "/play/mav/nvrprofilestream?id=<id>&avdevid=<channel list>&profile=0" (1 for a relay).
  std::string streamPathOfPlayback() const;

  // Ends any running playback and starts this one (channel 1..N) as the start
  // `start`, which every report of its stream names: connects, then, once
  // connected, `mediaPlay` on the global queue, and back on the main thread the
  // stream request and the start outcome (neither when the playback was stopped
  // or its connection ended meanwhile). False when the socket refused at once
  // (outcome 4). Without an identity the start is 0.
  bool startPlayStream(RyxPlaybackStartId start, int32_t channel, platform::TimePoint startTime,
                       platform::TimePoint endTime);
  bool startPlayStream(int32_t channel, platform::TimePoint startTime, platform::TimePoint endTime) {
    return startPlayStream(0, channel, startTime, endTime);
  }
  bool connect();
  void disconnect();
  // Forgets the play identifier and closes the stream connection; no report.
  void stopPlayStream() { stopPlayStream(kEveryStart); }
  // The same for the stream of start `upTo` or of an earlier one only: posted
  // from another thread, the stop must not close the stream of a later start
  // that opened on the main thread in the meantime.
  void stopPlayStream(RyxPlaybackStartId upTo);
  static constexpr RyxPlaybackStartId kEveryStart = UINT64_MAX;

  // True when the recorder answered "1". `pause` lets the stream stay silent
  // without timing out until `play`.
  bool play();
  bool pause();
  // "play/opstop"; the identifier and the connection stay.
  bool stop();
  // One step of `offset` seconds from the position.
  bool gotoTime(int32_t offset);
  // Speed in thousandths (1000, 2000, 4000, 8000, 16000, 32000): the speed the
  // recorder took, or 0 (no reply, another answer, or a speed outside the table,
  // for which nothing is sent).
  int32_t playSpeed(int32_t speed);

  // 32 texts ("0", or the day's text when that day of the month holds a
  // recording); none without a play identifier or a reply. The channel is not used.
  std::optional<std::vector<std::string>> getRecordedDays(int32_t channel, int32_t year, int32_t month);
  // 1440 texts, "1" for each minute of the day inside a recording of the
  // channel; none without a play identifier or without "start" and "total" in
  // the first reply.
  std::optional<std::vector<std::string>> getRecordedMins(int32_t channel, int32_t year, int32_t month,
                                                          int32_t day);
  // `stopPlayStream`, then forgets the playback and the received bytes.
  void destroy();

  std::recursive_mutex& clientLock() { return _lock; }
  core::OptString playbackID() const;
  int32_t channel() const { return _channel.load(); }
  bool isPaused() const { return _paused.load(); }
  // Playback times: the first video frame's time and the position since it.
  int64_t firstTime() const { return _parser.firstTime(); }
  int64_t position() const { return _parser.position(); }

  // The protocol word of a speed ("1", "102", ... "132"); none outside the table.
  static std::optional<std::string> speedWord(int32_t speed);
  // The speed of a reply word, 0 for anything else.
  static int32_t speedOfWord(std::string_view word);

 protected:
  void streamDidConnect() override;
  void streamDidCutFrame(std::span<const uint8_t> payload, std::span<const uint8_t> header,
                         int32_t infoType) override;
  void streamDidFail(const RyxError& error) override;
  void streamWasRefused() override;
  void streamDidEnd() override;
  void streamDidDisconnect() override;
  bool streamMayStaySilent() const override { return _paused.load(); }

 private:
  struct Playback {
    int32_t channel = 0;
    platform::TimePoint start;
    platform::TimePoint end;
    std::string inputNumber;  // "avdevid" of the record check
    std::string channelList;  // one entry per channel, "1" for the played one
  };
  std::shared_ptr<RyxPlaybackClientDelegate> delegate() const { return _delegate.lock(); }
  Playback playback() const;
  // "<before><id><after>" and the value of `key`; nothing is sent without an identifier.
  core::OptString commandWithId(std::string_view before, std::string_view after, std::string_view key);

  const std::weak_ptr<RyxPlaybackClientDelegate> _delegate;
  const bool _isRelay;
  mutable std::recursive_mutex _lock;
  mutable std::mutex _stateMutex;  // the identifier and the playback parameters
  core::OptString _playbackId;
  Playback _playback;
  std::atomic<int32_t> _channel{0};
  std::atomic<bool> _paused{false};
  RyxPlaybackStartId _streamStart = 0;  // main thread: the start of the stream the socket carries
};

}  // namespace recorders
