/*
 * Drives a recorder source's playback state. `start` and `connect` give each playback a new start
 * identity under `_mutex`, and each client report is checked against that identity before it
 * changes the mode or reaches the device. Every ending goes through `returnToLive`. The mode, the
 * request, the pending flag, the counter and the client are read and written under `_mutex`; owner
 * calls, stream calls and device reports run after the lock is released. Commands take a snapshot
 * of the client through `client()` and act on it unlocked, some while holding the client's own
 * lock.
 */
#include "recorders/ryx/RyxPlaybackSession.h"

#include <utility>

#include "platform/Dispatch.h"
#include "platform/Log.h"

namespace recorders {
namespace {

// Accepts only the six listed speeds. `speed` and `blockingSpeed` never send any other value and
// report 0 for it instead.
bool isSupportedSpeed(int32_t speed) {
  for (int32_t s : {1000, 2000, 4000, 8000, 16000, 32000})
    if (s == speed) return true;
  return false;
}

}  // namespace

RyxPlayMode RyxPlaybackSession::mode() const {
  std::lock_guard lock(_mutex);
  return _mode;
}

// Returns a shared copy, so the caller can keep using the client after the lock is released, even
// if `dropClient` runs meanwhile.
std::shared_ptr<RyxPlaybackClient> RyxPlaybackSession::client() const {
  std::lock_guard lock(_mutex);
  return _client;
}

// `make` is called under the lock, so two racing connects cannot both install a client; a call
// while a client is held returns without calling `make`. In playback mode the kept request is
// replayed as a new start with its own identity, so reports from a dropped client's stream no
// longer answer.
void RyxPlaybackSession::connect(const std::function<std::shared_ptr<RyxPlaybackClient>()>& make) {
  std::shared_ptr<RyxPlaybackClient> replay;
  Asked asked;
  RyxPlaybackStartId id = 0;
  {
    std::lock_guard lock(_mutex);
    if (_client) return;
    _client = make();
    if (_mode == RyxPlayMode::Playback) {
      replay = _client;
      asked = _asked;
      _startPending = true;
      // The identity comes from the shared counter: after starts 1 and 2, the replay is start 3,
      // and reports naming 2 become stale.
      _current = id = ++_starts;
    }
  }
  // In live mode there is nothing to replay, and the live stream is left as it is.
  if (!replay) return;
  _owner.stopLiveForPlayback();
  replay->startPlayStream(id, asked.channel, asked.startTime, asked.endTime);
}

std::shared_ptr<RyxPlaybackClient> RyxPlaybackSession::dropClient() {
  std::lock_guard lock(_mutex);
  // Moving out leaves `_client` empty, so the next `connect` installs a new client; the mode, the
  // request and the pending flag are untouched.
  return std::move(_client);
}

// The request and its new identity are recorded before any stream call, so a start made without a
// client is kept for `connect` to replay.
void RyxPlaybackSession::start(int32_t channel, platform::TimePoint startTime, platform::TimePoint endTime) {
  std::shared_ptr<RyxPlaybackClient> client;
  RyxPlaybackStartId id = 0;
  {
    std::lock_guard lock(_mutex);
    _mode = RyxPlayMode::Playback;
    _asked = Asked{channel, startTime, endTime};
    // A start over a running playback sets a new pending start, whose report waits for its own
    // first frame.
    _startPending = true;
    _current = id = ++_starts;
    client = _client;
  }
  _owner.stopLiveForPlayback();
  // Without a client yet, the playback starts when the source connects.
  if (client) client->startPlayStream(id, channel, startTime, endTime);
}

// Under the lock, it decides whether the report comes from an earlier start. If not, it switches
// to live and takes out the pending flag, the request, the current identity and the client for use
// after unlocking. A user stop (`from` null) is never earlier, and a second ending for the same
// start finds the mode already live and returns.
void RyxPlaybackSession::returnToLive(Ending ending, int32_t reason, RyxPlaybackClient* from,
                                      RyxPlaybackStartId start) {
  std::shared_ptr<RyxPlaybackClient> client;
  Asked asked;
  RyxPlaybackStartId current = 0;
  bool startPending = false, earlier = false;
  {
    std::lock_guard lock(_mutex);
    earlier = from && !answersLocked(*from, start);
    if (!earlier) {
      if (_mode != RyxPlayMode::Playback) return;
      _mode = RyxPlayMode::Live;
      // Clearing the flag here keeps a later frame or ending from reporting the start a second
      // time.
      startPending = std::exchange(_startPending, false);
      asked = _asked;
      current = _current;
      client = _client;
    }
  }
  // A report of an earlier start ends nothing; its stream is closed.
  if (earlier) return retireEarlier(*from, start);
  // Posted from another thread, the close spares the stream of a later start.
  if (client) client->stopPlayStream(current);
  _owner.returnToLive();
  switch (ending) {
    case Ending::Left:
      break;
    case Ending::Ended:
      // Example: the recording ends before any frame arrives, so `startPending` is still true; the
      // device first hears that the playback started, then that it ended.
      if (startPending) reportStarted(asked);
      report([](RyxNVRDeviceDelegate& d, const auto& dev) { d.ryxNVRDeviceDidReachEndOfRecording(dev); });
      break;
    // Refused and Failed differ only in the reason code their caller passes in.
    case Ending::Refused:
    case Ending::Failed:
      report([&](RyxNVRDeviceDelegate& d, const auto& dev) {
        d.deviceConnecterOnPlaybackStartPlayFail(dev, asked.channel, reason);
      });
      break;
  }
}

// For reports that need only their start checked: a stale report has its stream retired, and the
// caller gets false.
bool RyxPlaybackSession::answers(RyxPlaybackClient& client, RyxPlaybackStartId start) {
  {
    std::lock_guard lock(_mutex);
    if (answersLocked(client, start)) return true;
  }
  retireEarlier(client, start);
  return false;
}

void RyxPlaybackSession::retireEarlier(RyxPlaybackClient& client, RyxPlaybackStartId start) {
  // `client()` takes the lock itself, so this must be called with `_mutex` released. A report from
  // a client that was already dropped closes nothing.
  if (this->client().get() == &client) client.stopPlayStream(start);
}

// Example: a disconnect of the current start before its first frame is StartFailed; once a frame
// has cleared `_startPending`, it is Lost.
RyxPlaybackSession::Verdict RyxPlaybackSession::verdictOn(RyxPlaybackClient& client,
                                                          RyxPlaybackStartId start) {
  {
    std::lock_guard lock(_mutex);
    if (answersLocked(client, start)) {
      // A connection that closes once the session is live again ends nothing.
      if (_mode != RyxPlayMode::Playback) return Verdict::Stale;
      return _startPending ? Verdict::StartFailed : Verdict::Lost;
    }
  }
  retireEarlier(client, start);
  return Verdict::Stale;
}

void RyxPlaybackSession::reportStarted(const Asked& asked) {
  report([&](RyxNVRDeviceDelegate& d, const auto& dev) {
    // Reports the channel and times as the session asked for them, not as the recorder echoes
    // them.
    d.deviceConnecterOnPlaybackStartPlay(dev, asked.channel, asked.startTime, asked.endTime);
  });
}

// ---- the client's reports ---------------------------------------------------------

void RyxPlaybackSession::playbackClientDidReceiveData(RyxPlaybackClient& client, RyxPlaybackStartId start,
                                                      std::span<const uint8_t> payload,
                                                      std::span<const uint8_t> header, int32_t infoType) {
  bool current = false, playing = false, startReport = false;
  Asked asked;
  {
    std::lock_guard lock(_mutex);
    current = answersLocked(client, start);
    // A current frame that arrives after the user left is dropped here. Its stream is not retired
    // below, because `returnToLive` already closed it.
    playing = current && _mode == RyxPlayMode::Playback;
    if (playing) {
      // The first frame of the start's own stream reports it started.
      startReport = std::exchange(_startPending, false);
      asked = _asked;
    }
  }
  // A picture of an earlier start, or of a playback the user has left, is not shown.
  if (!current) retireEarlier(client, start);
  if (!playing) return;
  // The start report goes out before the frame itself, so the device hears that the playback
  // started before it gets any picture.
  if (startReport) reportStarted(asked);
  report([&](RyxNVRDeviceDelegate& d, const auto& dev) { d.ryxNVRDevice(dev, payload, header, infoType); });
}

void RyxPlaybackSession::playbackClientDidReachEnd(RyxPlaybackClient& client, RyxPlaybackStartId start) {
  returnToLive(Ending::Ended, 0, &client, start);
}

// The error is unused: a disconnect is sorted only by whether it is stale, comes before the first
// frame, or comes after it.
void RyxPlaybackSession::playbackClientDidDisconnect(RyxPlaybackClient& client, RyxPlaybackStartId start,
                                                     const RyxError&) {
  switch (verdictOn(client, start)) {
    case Verdict::Stale:
      return;
    case Verdict::StartFailed:
      // A connection that closes before the first frame is a failed start with reason 3, not a
      // lost source.
      return returnToLive(Ending::Failed, kReasonNoConnection, &client, start);
    case Verdict::Lost:
      // After the first frame, the owner treats the close as a lost source and gets no error.
      return _owner.playbackConnectionLost(nullptr);
  }
}

void RyxPlaybackSession::playbackClientDidReceiveError(RyxPlaybackClient& client, RyxPlaybackStartId start,
                                                       const RyxError& error) {
  switch (verdictOn(client, start)) {
    case Verdict::Stale:
      return;
    case Verdict::StartFailed:
      // An error before the first frame is a refused start with reason 2; only the lost case below
      // is logged.
      return returnToLive(Ending::Refused, kReasonRefused, &client, start);
    case Verdict::Lost:
      platform::log("Recorder playback stream: " + error.description);
      return _owner.playbackConnectionLost(&error);
  }
}

void RyxPlaybackSession::playbackClientMediaPlayRequestStatus(RyxPlaybackClient& client,
                                                              RyxPlaybackStartId start, int32_t,
                                                              platform::TimePoint, platform::TimePoint,
                                                              int32_t status) {
  // The channel and times echoed with the status are ignored. Each refusal goes through
  // `returnToLive`, which discards it when the start is stale.
  switch (status) {
    case RyxPlaybackClient::kStatusSocketRefused:
      return returnToLive(Ending::Refused, kReasonNoConnection, &client, start);
    case RyxPlaybackClient::kStatusNoPlayId:
      return returnToLive(Ending::Refused, kReasonNoPlayId, &client, start);
    case RyxPlaybackClient::kStatusNoRecording:
      return returnToLive(Ending::Refused, kReasonRefused, &client, start);
    default:
      // The stream was asked for: the start report waits for its first frame
      // (an earlier start's stream is closed instead).
      answers(client, start);
      return;
  }
}

// ---- commands ---------------------------------------------------------------------

void RyxPlaybackSession::pause(int32_t channel) {
  auto playback = client();
  // The pause is reported only when the client says the command took. It runs on the calling
  // thread without the client's lock, unlike the step and the recording lists.
  if (playback && playback->pause())
    report([&](RyxNVRDeviceDelegate& d, const auto& dev) { d.deviceConnecterOnPlaybackPause(dev, channel); });
}

void RyxPlaybackSession::play(int32_t channel) {
  auto playback = client();
  if (playback && playback->play())
    report([&](RyxNVRDeviceDelegate& d, const auto& dev) { d.deviceConnecterOnPlaybackPlay(dev, channel); });
}

void RyxPlaybackSession::step(int32_t channel, int32_t offset) {
  // The weak session lets a queued step avoid keeping the session alive and skip its report once
  // the session is gone. The first block's result, whether the pause took, is handed to the second
  // block.
  auto weak = _owner.weakPlaybackSession();
  platform::requestThenMain(
      [weak, offset] {
        auto session = weak.lock();
        auto playback = session ? session->client() : nullptr;
        if (!playback) return false;
        // Holding the client's lock keeps the pause and the seek together against other locked
        // commands, such as `blockingStep` and the recording lists.
        std::lock_guard lock(playback->clientLock());
        const bool paused = playback->pause();
        playback->gotoTime(offset);
        return paused;
      },
      [weak, channel](bool paused) {
        auto session = weak.lock();
        if (session && paused)
          session->report([&](RyxNVRDeviceDelegate& d, const auto& dev) {
            d.deviceConnecterOnPlaybackPause(dev, channel);
          });
      });
}

void RyxPlaybackSession::blockingStep(int32_t channel, int32_t offset) {
  auto playback = client();
  if (!playback) return;
  std::lock_guard lock(playback->clientLock());
  // Unlike `step`, the pause is reported while the client's lock is still held, before the seek.
  if (playback->pause())
    report([&](RyxNVRDeviceDelegate& d, const auto& dev) { d.deviceConnecterOnPlaybackPause(dev, channel); });
  playback->gotoTime(offset);
}

void RyxPlaybackSession::speed(int32_t speed, int32_t channel) {
  auto playback = client();
  if (!playback) return;
  auto weak = _owner.weakPlaybackSession();
  // The captured snapshot sends the command to the client held when it was asked, even if that
  // client is dropped before the queued block runs. The report then moves to the main queue and is
  // skipped if the session is gone.
  platform::globalQueue().async([weak, playback, speed, channel] {
    // Example: 3000 is never sent, and the device is told 0.
    const int32_t taken = isSupportedSpeed(speed) ? playback->playSpeed(speed) : 0;
    platform::mainQueue().async([weak, channel, taken] {
      if (auto session = weak.lock())
        session->report([&](RyxNVRDeviceDelegate& d, const auto& dev) {
          d.deviceConnecterOnPlaybackSpeed(dev, channel, taken);
        });
    });
  });
}

void RyxPlaybackSession::blockingSpeed(int32_t speed, int32_t channel) {
  auto playback = client();
  if (!playback) return;
  // Same check as `speed`, but the command and its report both run on the calling thread.
  const int32_t taken = isSupportedSpeed(speed) ? playback->playSpeed(speed) : 0;
  report([&](RyxNVRDeviceDelegate& d, const auto& dev) {
    d.deviceConnecterOnPlaybackSpeed(dev, channel, taken);
  });
}

std::optional<std::vector<std::string>> RyxPlaybackSession::getRecordedDays(int32_t channel, int32_t year,
                                                                            int32_t month) {
  auto playback = client();
  // Without a client the answer is nullopt, so callers can tell "no client" apart from an empty
  // list.
  if (!playback) return std::nullopt;
  std::lock_guard lock(playback->clientLock());
  return playback->getRecordedDays(channel, year, month);
}

std::optional<std::vector<std::string>> RyxPlaybackSession::getRecordedMins(int32_t channel, int32_t year,
                                                                            int32_t month, int32_t day) {
  auto playback = client();
  if (!playback) return std::nullopt;
  std::lock_guard lock(playback->clientLock());
  return playback->getRecordedMins(channel, year, month, day);
}

}  // namespace recorders
