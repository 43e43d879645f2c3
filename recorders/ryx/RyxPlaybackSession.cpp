#include "recorders/ryx/RyxPlaybackSession.h"

#include <utility>

#include "platform/Dispatch.h"
#include "platform/Log.h"

namespace recorders {
namespace {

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

std::shared_ptr<RyxPlaybackClient> RyxPlaybackSession::client() const {
  std::lock_guard lock(_mutex);
  return _client;
}

void RyxPlaybackSession::connect(const std::function<std::shared_ptr<RyxPlaybackClient>()>& make) {
  std::shared_ptr<RyxPlaybackClient> replay;
  Asked asked;
  {
    std::lock_guard lock(_mutex);
    if (_client) return;
    _client = make();
    if (_mode == RyxPlayMode::Playback) {
      replay = _client;
      asked = _asked;
      _startPending = true;
    }
  }
  if (!replay) return;
  _owner.stopLiveForPlayback();
  replay->startPlayStream(asked.channel, asked.startTime, asked.endTime);
}

std::shared_ptr<RyxPlaybackClient> RyxPlaybackSession::dropClient() {
  std::lock_guard lock(_mutex);
  return std::move(_client);
}

void RyxPlaybackSession::start(int32_t channel, platform::TimePoint startTime, platform::TimePoint endTime) {
  std::shared_ptr<RyxPlaybackClient> client;
  {
    std::lock_guard lock(_mutex);
    _mode = RyxPlayMode::Playback;
    _asked = Asked{channel, startTime, endTime};
    _startPending = true;
    client = _client;
  }
  _owner.stopLiveForPlayback();
  // Without a client yet, the playback starts when the source connects.
  if (client) client->startPlayStream(channel, startTime, endTime);
}

void RyxPlaybackSession::returnToLive(Ending ending, int32_t reason, const RyxPlaybackClient* from) {
  std::shared_ptr<RyxPlaybackClient> client;
  Asked asked;
  bool startPending = false;
  {
    std::lock_guard lock(_mutex);
    if (_mode != RyxPlayMode::Playback || (from && _client.get() != from)) return;
    _mode = RyxPlayMode::Live;
    startPending = std::exchange(_startPending, false);
    asked = _asked;
    client = _client;
  }
  if (client) client->stopPlayStream();
  _owner.returnToLive();
  switch (ending) {
    case Ending::Left:
      break;
    case Ending::Ended:
      if (startPending)
        report([&](RyxNVRDeviceDelegate& d, const auto& dev) {
          d.deviceConnecterOnPlaybackStartPlay(dev, asked.channel, asked.startTime, asked.endTime);
        });
      report([](RyxNVRDeviceDelegate& d, const auto& dev) { d.ryxNVRDeviceDidReachEndOfRecording(dev); });
      break;
    case Ending::Refused:
    case Ending::Failed:
      report([&](RyxNVRDeviceDelegate& d, const auto& dev) {
        d.deviceConnecterOnPlaybackStartPlayFail(dev, asked.channel, reason);
      });
      break;
  }
}

RyxPlaybackSession::Verdict RyxPlaybackSession::verdictOn(const RyxPlaybackClient& client) const {
  std::lock_guard lock(_mutex);
  // A dropped client, or a connection that closes once the session is live
  // again, ends nothing.
  if (_client.get() != &client || _mode != RyxPlayMode::Playback) return Verdict::Stale;
  return _startPending ? Verdict::StartFailed : Verdict::Lost;
}

void RyxPlaybackSession::reportPendingStart(const RyxPlaybackClient& client) {
  Asked asked;
  {
    std::lock_guard lock(_mutex);
    if (_client.get() != &client || !_startPending) return;
    _startPending = false;
    asked = _asked;
  }
  report([&](RyxNVRDeviceDelegate& d, const auto& dev) {
    d.deviceConnecterOnPlaybackStartPlay(dev, asked.channel, asked.startTime, asked.endTime);
  });
}

// ---- the client's reports ---------------------------------------------------------

void RyxPlaybackSession::playbackClientDidReceiveData(RyxPlaybackClient& client,
                                                      std::span<const uint8_t> payload,
                                                      std::span<const uint8_t> header, int32_t infoType) {
  reportPendingStart(client);
  report([&](RyxNVRDeviceDelegate& d, const auto& dev) { d.ryxNVRDevice(dev, payload, header, infoType); });
}

void RyxPlaybackSession::playbackClientDidReachEnd(RyxPlaybackClient& client) {
  returnToLive(Ending::Ended, 0, &client);
}

void RyxPlaybackSession::playbackClientDidDisconnect(RyxPlaybackClient& client, const RyxError&) {
  switch (verdictOn(client)) {
    case Verdict::Stale:
      return;
    case Verdict::StartFailed:
      return returnToLive(Ending::Failed, kReasonNoConnection, &client);
    case Verdict::Lost:
      return _owner.playbackConnectionLost(nullptr);
  }
}

void RyxPlaybackSession::playbackClientDidReceiveError(RyxPlaybackClient& client, const RyxError& error) {
  switch (verdictOn(client)) {
    case Verdict::Stale:
      return;
    case Verdict::StartFailed:
      return returnToLive(Ending::Refused, kReasonRefused, &client);
    case Verdict::Lost:
      platform::log("Recorder playback stream: " + error.description);
      return _owner.playbackConnectionLost(&error);
  }
}

void RyxPlaybackSession::playbackClientMediaPlayRequestStatus(RyxPlaybackClient& client, int32_t,
                                                              platform::TimePoint, platform::TimePoint,
                                                              int32_t status) {
  switch (status) {
    case RyxPlaybackClient::kStatusSocketRefused:
      return returnToLive(Ending::Refused, kReasonNoConnection, &client);
    case RyxPlaybackClient::kStatusNoPlayId:
      return returnToLive(Ending::Refused, kReasonNoPlayId, &client);
    case RyxPlaybackClient::kStatusNoRecording:
      return returnToLive(Ending::Refused, kReasonRefused, &client);
    default:
      // The stream was asked for: the start report waits for its first frame.
      return;
  }
}

// ---- commands ---------------------------------------------------------------------

void RyxPlaybackSession::pause(int32_t channel) {
  auto playback = client();
  if (playback && playback->pause())
    report([&](RyxNVRDeviceDelegate& d, const auto& dev) { d.deviceConnecterOnPlaybackPause(dev, channel); });
}

void RyxPlaybackSession::play(int32_t channel) {
  auto playback = client();
  if (playback && playback->play())
    report([&](RyxNVRDeviceDelegate& d, const auto& dev) { d.deviceConnecterOnPlaybackPlay(dev, channel); });
}

void RyxPlaybackSession::step(int32_t channel, int32_t offset) {
  auto weak = _owner.weakPlaybackSession();
  platform::requestThenMain(
      [weak, offset] {
        auto session = weak.lock();
        auto playback = session ? session->client() : nullptr;
        if (!playback) return false;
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
  if (playback->pause())
    report([&](RyxNVRDeviceDelegate& d, const auto& dev) { d.deviceConnecterOnPlaybackPause(dev, channel); });
  playback->gotoTime(offset);
}

void RyxPlaybackSession::speed(int32_t speed, int32_t channel) {
  auto playback = client();
  if (!playback) return;
  auto weak = _owner.weakPlaybackSession();
  platform::globalQueue().async([weak, playback, speed, channel] {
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
  const int32_t taken = isSupportedSpeed(speed) ? playback->playSpeed(speed) : 0;
  report([&](RyxNVRDeviceDelegate& d, const auto& dev) {
    d.deviceConnecterOnPlaybackSpeed(dev, channel, taken);
  });
}

std::optional<std::vector<std::string>> RyxPlaybackSession::getRecordedDays(int32_t channel, int32_t year,
                                                                            int32_t month) {
  auto playback = client();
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
