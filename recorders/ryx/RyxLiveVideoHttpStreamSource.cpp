#include "recorders/ryx/RyxLiveVideoHttpStreamSource.h"

#include "platform/Log.h"
#include "platform/NumberText.h"
#include "recorders/ryx/RyxCommand.h"

namespace recorders {
namespace {

using namespace std::chrono_literals;

constexpr double kClientTimeoutSeconds = 10.0;
constexpr platform::Duration kRecordingModeInterval = 5s;
constexpr const char* kConnectionTimeout = "Connection Timeout.";

bool isSupportedSpeed(int32_t speed) {
  for (int32_t s : {1000, 2000, 4000, 8000, 16000, 32000})
    if (s == speed) return true;
  return false;
}

// Stops a playback client for good: the recorder's stop command when it holds
// a play identifier (a request that waits, so on the global queue), then no
// more socket or report.
void retire(const std::shared_ptr<RyxPlaybackClient>& client) {
  if (!client) return;
  if (!client->playbackID()) {
    client->destroy();
    return;
  }
  platform::globalQueue().async([client] {
    std::lock_guard lock(client->clientLock());
    if (client->playbackID()) client->stop();
    client->destroy();
  });
}

void retire(const std::shared_ptr<RyxHttpClient>& client) {
  if (client) client->stop();
}

void retire(const std::shared_ptr<RyxControl>& control) {
  if (control) control->destroy();
}

}  // namespace

RyxLiveVideoHttpStreamSource::RyxLiveVideoHttpStreamSource(RyxFamily family)
    : RecorderLiveStreamSource("recorder.maxFailures", "recorder.reconnect"), _family(family) {}

RyxLiveVideoHttpStreamSource::~RyxLiveVideoHttpStreamSource() {
  // Teardown: back to live mode, every client stopped and dropped.
  if (_checkRecModeTimer) _checkRecModeTimer->cancel();
  for (const auto& task : _reconnects) task->cancel();
  retire(myHttpClient);
  retire(myPlaybackClient);
  retire(myControl);
}

std::shared_ptr<RyxLiveVideoHttpStreamSource> RyxLiveVideoHttpStreamSource::self() {
  return std::static_pointer_cast<RyxLiveVideoHttpStreamSource>(shared_from_this());
}

// ---- connection ---------------------------------------------------------------

void RyxLiveVideoHttpStreamSource::connectOnMain() {
  const core::OptString url = ConnectionString();
  const core::OptString user = UserString();
  const core::OptString password = PasswordString();
  const auto [host, port] = RyxCommand::hostAndPortOfUrl(url.value_or(""));
  auto me = self();

  std::shared_ptr<RyxHttpClient> startLive, stopLive;
  std::shared_ptr<RyxPlaybackClient> startPlayback;
  bool madeControl = false;
  int32_t channel = 0;
  platform::TimePoint start{}, end{};
  {
    std::lock_guard lock(_mutex);
    const bool playbackMode = _playMode == "playback";
    if (!myHttpClient) {
      myHttpClient =
          std::make_shared<RyxHttpClient>(_family, url.value_or(""), user, password,
                                          std::weak_ptr<RyxHttpClientDelegate>(me), kClientTimeoutSeconds);
      if (!playbackMode) startLive = myHttpClient;
    }
    if (!myPlaybackClient) {
      myPlaybackClient = std::make_shared<RyxPlaybackClient>(
          _family, host, port, user.value_or(""), password.value_or(""),
          std::weak_ptr<RyxPlaybackClientDelegate>(me), kClientTimeoutSeconds, false);
      if (playbackMode) {
        stopLive = myHttpClient;
        startPlayback = myPlaybackClient;
        channel = _playbackChID;
        start = _playbackStartTime;
        end = _playbackEndTime;
      }
    }
    if (!myControl) {
      myControl = std::make_shared<RyxControl>(_family, host, port, user, password,
                                               std::weak_ptr<RyxControlDelegate>(me));
      madeControl = true;
    }
  }
  // The clients report back into this source: no lock of ours is held here.
  if (startLive) startLive->start();
  if (stopLive) stopLive->stop();
  if (startPlayback) startPlayback->startPlayStream(channel, start, end);
  if (madeControl) {
    std::weak_ptr<core::StreamSource> weak = me;
    platform::mainQueue().async([weak] {
      if (auto source = std::static_pointer_cast<RyxLiveVideoHttpStreamSource>(weak.lock()))
        source->armTimer();
    });
  }
  core::StreamSource::connect();
}

void RyxLiveVideoHttpStreamSource::armTimer() {
  std::weak_ptr<core::StreamSource> weak = weak_from_this();
  auto timer = platform::mainTimer(
      platform::Timing::current()->delay("recorder.recordingModeCheck", kRecordingModeInterval), [weak] {
        if (auto source = std::static_pointer_cast<RyxLiveVideoHttpStreamSource>(weak.lock()))
          source->doCheckRecordingMode();
      });
  std::lock_guard lock(_mutex);
  if (_checkRecModeTimer) _checkRecModeTimer->cancel();
  _checkRecModeTimer = std::move(timer);
}

void RyxLiveVideoHttpStreamSource::disconnectOnMain() {
  dropClients();
  core::StreamSource::disconnect();
}

void RyxLiveVideoHttpStreamSource::dropClients() {
  std::shared_ptr<RyxHttpClient> live;
  std::shared_ptr<RyxPlaybackClient> playback;
  std::shared_ptr<RyxControl> control;
  {
    std::lock_guard lock(_mutex);
    live = std::move(myHttpClient);
    playback = std::move(myPlaybackClient);
    control = std::move(myControl);
  }
  retire(live);
  retire(playback);
  retire(control);
}

void RyxLiveVideoHttpStreamSource::connectionDidDisconnect(Lost kind) {
  std::shared_ptr<RyxHttpClient> live;
  std::shared_ptr<RyxPlaybackClient> playback;
  bool schedule = false;
  {
    std::lock_guard lock(_mutex);
    if (kind == Lost::Live)
      live = std::move(myHttpClient);
    else
      playback = std::move(myPlaybackClient);
    schedule = countLossLocked();
  }
  retire(live);
  if (playback) playback->destroy();
  if (!schedule) return;
  auto task = reconnectLater();
  std::lock_guard lock(_mutex);
  _reconnects.push_back(std::move(task));
}

void RyxLiveVideoHttpStreamSource::fnReconnectWhileActivated() {
  if (!read(_activated)) return;
  dropClients();
  connectOnMain();
}

// ---- client reports -----------------------------------------------------------

void RyxLiveVideoHttpStreamSource::httpClientDidReceiveData(RyxHttpClient&, std::span<const uint8_t> payload,
                                                            std::span<const uint8_t> header,
                                                            int32_t infoType) {
  if (auto target = deviceDelegate()) target->ryxNVRDevice(device(), payload, header, infoType);
}

void RyxLiveVideoHttpStreamSource::playbackClientDidReceiveData(RyxPlaybackClient&,
                                                                std::span<const uint8_t> payload,
                                                                std::span<const uint8_t> header,
                                                                int32_t infoType) {
  reportPendingStart();
  if (auto target = deviceDelegate()) target->ryxNVRDevice(device(), payload, header, infoType);
}

void RyxLiveVideoHttpStreamSource::reportPendingStart() {
  std::optional<PendingStart> pending;
  {
    std::lock_guard lock(_mutex);
    pending.swap(_pendingStart);
  }
  if (!pending) return;
  report([&](RyxNVRDeviceDelegate& d, const auto& dev) {
    d.deviceConnecterOnPlaybackStartPlay(dev, pending->channel, pending->startTime, pending->endTime);
  });
}

bool RyxLiveVideoHttpStreamSource::failPendingStart(RyxPlaybackClient& client, int32_t reason) {
  std::optional<PendingStart> pending;
  {
    std::lock_guard lock(_mutex);
    if (myPlaybackClient.get() != &client || !_pendingStart) return false;
    pending.swap(_pendingStart);
    _playMode = "live";
  }
  client.stopPlayStream();
  resumeLive();
  report([&](RyxNVRDeviceDelegate& d, const auto& dev) {
    d.deviceConnecterOnPlaybackStartPlayFail(dev, pending->channel, reason);
  });
  return true;
}

// The end of a recording is no loss: the playback is over and stays over (no
// reconnect replays it, no lost signal), its connection closed without a
// report, until a new playback starts.
void RyxLiveVideoHttpStreamSource::playbackClientDidReachEnd(RyxPlaybackClient& client) {
  {
    std::lock_guard lock(_mutex);
    if (myPlaybackClient.get() != &client) return;
    _playMode = "live";
  }
  reportPendingStart();
  client.stopPlayStream();
  resumeLive();
  if (auto target = deviceDelegate()) target->ryxNVRDeviceDidReachEndOfRecording(device());
}

void RyxLiveVideoHttpStreamSource::httpClientDidDisconnect(RyxHttpClient& client, const RyxError&) {
  {
    // A report of a client already dropped (after its error) counts no second loss.
    std::lock_guard lock(_mutex);
    if (myHttpClient.get() != &client) return;
  }
  connectionDidDisconnect(Lost::Live);
  reportSignalLost(kConnectionTimeout);
}

void RyxLiveVideoHttpStreamSource::playbackClientDidDisconnect(RyxPlaybackClient& client, const RyxError&) {
  if (failPendingStart(client, 3)) return;
  {
    std::lock_guard lock(_mutex);
    if (myPlaybackClient.get() != &client) return;
  }
  connectionDidDisconnect(Lost::Playback);
  reportSignalLost(kConnectionTimeout);
}

void RyxLiveVideoHttpStreamSource::httpClientDidReceiveError(RyxHttpClient& client, const RyxError& error) {
  {
    std::lock_guard lock(_mutex);
    if (myHttpClient.get() != &client) return;
  }
  platform::log("Recorder live stream: " + error.description);
  connectionDidDisconnect(Lost::Live);
  reportSignalLost(error.description);
}

void RyxLiveVideoHttpStreamSource::playbackClientDidReceiveError(RyxPlaybackClient& client,
                                                                 const RyxError& error) {
  if (failPendingStart(client, 2)) return;
  {
    std::lock_guard lock(_mutex);
    if (myPlaybackClient.get() != &client) return;
  }
  platform::log("Recorder playback stream: " + error.description);
  connectionDidDisconnect(Lost::Playback);
  reportSignalLost(error.description);
}

void RyxLiveVideoHttpStreamSource::playbackClientMediaPlayRequestStatus(RyxPlaybackClient& client,
                                                                        int32_t channel,
                                                                        platform::TimePoint startTime,
                                                                        platform::TimePoint endTime,
                                                                        int32_t status) {
  int32_t reason = 0;
  switch (status) {
    case RyxPlaybackClient::kStatusRequested: {
      // Reported with the first frame.
      std::lock_guard lock(_mutex);
      if (myPlaybackClient.get() == &client) _pendingStart = PendingStart{channel, startTime, endTime};
      return;
    }
    case RyxPlaybackClient::kStatusSocketRefused:
      reason = 3;
      break;
    case RyxPlaybackClient::kStatusNoPlayId:
      reason = 1;
      break;
    case RyxPlaybackClient::kStatusNoRecording:
      reason = 2;
      break;
    default:
      return;
  }
  // A playback that cannot start leaves the source live again.
  bool current = false;
  {
    std::lock_guard lock(_mutex);
    current = myPlaybackClient.get() == &client;
    if (current) {
      _playMode = "live";
      _pendingStart.reset();
    }
  }
  if (current) resumeLive();
  report([&](RyxNVRDeviceDelegate& d, const auto& dev) {
    d.deviceConnecterOnPlaybackStartPlayFail(dev, channel, reason);
  });
}

void RyxLiveVideoHttpStreamSource::controlRecordingModeChanged(RyxControl&, int32_t mode) {
  if (mode == 1)
    report([](RyxNVRDeviceDelegate& d, const auto& dev) { d.deviceConnecterOnRecAlways(dev, 0); });
  else if (mode == 0)
    report([](RyxNVRDeviceDelegate& d, const auto& dev) { d.deviceConnecterOnRecordOff(dev, 0); });
}

// ---- playback -----------------------------------------------------------------

void RyxLiveVideoHttpStreamSource::startPlayback(int32_t channel, platform::TimePoint startTime,
                                                 platform::TimePoint endTime) {
  std::shared_ptr<RyxHttpClient> live;
  std::shared_ptr<RyxPlaybackClient> playback;
  {
    std::lock_guard lock(_mutex);
    _playMode = "playback";
    _playbackChID = channel;
    _playbackStartTime = startTime;
    _playbackEndTime = endTime;
    _pendingStart.reset();
    holdReconnectLocked();
    live = myHttpClient;
    playback = myPlaybackClient;
  }
  // The live client stays held, stopped, until the source goes back to live mode.
  if (live) live->stop();
  if (playback) playback->startPlayStream(channel, startTime, endTime);
  releaseReconnect();
}

void RyxLiveVideoHttpStreamSource::stopPlayback(int32_t) {
  std::shared_ptr<RyxPlaybackClient> playback;
  {
    std::lock_guard lock(_mutex);
    _playMode = "live";
    _pendingStart.reset();
    playback = myPlaybackClient;
  }
  if (playback) playback->stopPlayStream();
  resumeLive();
}

// The channels keep watching the shared source through a playback (the list's
// previews, the summary), so nothing else would bring their live pictures back.
void RyxLiveVideoHttpStreamSource::resumeLive() {
  platform::onMainThread(this, &RyxLiveVideoHttpStreamSource::resumeLiveOnMain);
}

void RyxLiveVideoHttpStreamSource::resumeLiveOnMain() {
  std::shared_ptr<RyxHttpClient> live;
  {
    std::lock_guard lock(_mutex);
    // A playback started meanwhile keeps it stopped; a deactivated source stays
    // so; a lost client comes back with the reconnect.
    if (_playMode != "live" || !_activated) return;
    live = myHttpClient;
  }
  if (live && live->connectionStage() == 0) live->resume();
}

void RyxLiveVideoHttpStreamSource::pausePlayback(int32_t channel) {
  auto playback = playbackClient();
  if (playback && playback->pause())
    report([&](RyxNVRDeviceDelegate& d, const auto& dev) { d.deviceConnecterOnPlaybackPause(dev, channel); });
}

void RyxLiveVideoHttpStreamSource::resumePlayback(int32_t channel) {
  auto playback = playbackClient();
  if (playback && playback->play())
    report([&](RyxNVRDeviceDelegate& d, const auto& dev) { d.deviceConnecterOnPlaybackPlay(dev, channel); });
}

void RyxLiveVideoHttpStreamSource::stepNext(int32_t channel) {
  step(channel, +1);
}

void RyxLiveVideoHttpStreamSource::stepPrev(int32_t channel) {
  step(channel, -1);
}

void RyxLiveVideoHttpStreamSource::step(int32_t channel, int32_t offset) {
  std::weak_ptr<core::StreamSource> weak = weak_from_this();
  platform::requestThenMain(
      [weak, offset] {
        auto source = std::static_pointer_cast<RyxLiveVideoHttpStreamSource>(weak.lock());
        auto playback = source ? source->playbackClient() : nullptr;
        if (!playback) return false;
        std::lock_guard lock(playback->clientLock());
        const bool paused = playback->pause();
        playback->gotoTime(offset);
        return paused;
      },
      [weak, channel](bool paused) {
        auto source = std::static_pointer_cast<RyxLiveVideoHttpStreamSource>(weak.lock());
        if (source && paused)
          source->report([&](RyxNVRDeviceDelegate& d, const auto& dev) {
            d.deviceConnecterOnPlaybackPause(dev, channel);
          });
      });
}

void RyxLiveVideoHttpStreamSource::blockingStepNext(int32_t channel) {
  blockingStep(channel, +1);
}

void RyxLiveVideoHttpStreamSource::blockingStepPrev(int32_t channel) {
  blockingStep(channel, -1);
}

void RyxLiveVideoHttpStreamSource::blockingStep(int32_t channel, int32_t offset) {
  auto playback = playbackClient();
  if (!playback) return;
  std::lock_guard lock(playback->clientLock());
  if (playback->pause())
    report([&](RyxNVRDeviceDelegate& d, const auto& dev) { d.deviceConnecterOnPlaybackPause(dev, channel); });
  playback->gotoTime(offset);
}

std::vector<std::string> RyxLiveVideoHttpStreamSource::getSupportedSpeeds() {
  return {"1X", "2X", "4X", "8X", "16X", "32X"};
}

int32_t RyxLiveVideoHttpStreamSource::speedOfSupportedSpeed(std::string_view entry) {
  switch (platform::intValue(entry.substr(0, entry.find('=')))) {
    case 2:
      return 2000;
    case 4:
      return 4000;
    case 8:
      return 8000;
    case 16:
      return 16000;
    case 32:
      return 32000;
    default:
      return 1000;
  }
}

void RyxLiveVideoHttpStreamSource::speed(int32_t speed, int32_t channelNO) {
  auto playback = playbackClient();
  if (!playback) return;
  std::weak_ptr<core::StreamSource> weak = weak_from_this();
  platform::globalQueue().async([weak, playback, speed, channelNO] {
    const int32_t taken = isSupportedSpeed(speed) ? playback->playSpeed(speed) : 0;
    platform::mainQueue().async([weak, channelNO, taken] {
      if (auto source = std::static_pointer_cast<RyxLiveVideoHttpStreamSource>(weak.lock()))
        source->report([&](RyxNVRDeviceDelegate& d, const auto& dev) {
          d.deviceConnecterOnPlaybackSpeed(dev, channelNO, taken);
        });
    });
  });
}

void RyxLiveVideoHttpStreamSource::blockingSpeed(int32_t speed, int32_t channelNO) {
  auto playback = playbackClient();
  if (!playback) return;
  const int32_t taken = isSupportedSpeed(speed) ? playback->playSpeed(speed) : 0;
  report([&](RyxNVRDeviceDelegate& d, const auto& dev) {
    d.deviceConnecterOnPlaybackSpeed(dev, channelNO, taken);
  });
}

std::optional<std::vector<std::string>> RyxLiveVideoHttpStreamSource::getRecordedDays(int32_t channel,
                                                                                      int32_t year,
                                                                                      int32_t month) {
  auto playback = playbackClient();
  if (!playback) return std::nullopt;
  std::lock_guard lock(playback->clientLock());
  return playback->getRecordedDays(channel, year, month);
}

std::optional<std::vector<std::string>> RyxLiveVideoHttpStreamSource::getRecordedMins(int32_t channel,
                                                                                      int32_t year,
                                                                                      int32_t month,
                                                                                      int32_t day) {
  auto playback = playbackClient();
  if (!playback) return std::nullopt;
  std::lock_guard lock(playback->clientLock());
  return playback->getRecordedMins(channel, year, month, day);
}

// ---- recording mode -----------------------------------------------------------

void RyxLiveVideoHttpStreamSource::setRecordingOff(int32_t channel) {
  if (auto held = control()) held->setRecordingMode(channel, 0);
}

void RyxLiveVideoHttpStreamSource::setRecordingAlways(int32_t channel) {
  if (auto held = control()) held->setRecordingMode(channel, 1);
}

void RyxLiveVideoHttpStreamSource::checkRecordingMode(int32_t number) {
  if (auto held = control()) held->checkRecordingMode(number);
}

// ---- accessors ----------------------------------------------------------------

std::shared_ptr<RyxHttpClient> RyxLiveVideoHttpStreamSource::httpClient() const {
  return read(myHttpClient);
}

std::shared_ptr<RyxPlaybackClient> RyxLiveVideoHttpStreamSource::playbackClient() const {
  return read(myPlaybackClient);
}

std::shared_ptr<RyxControl> RyxLiveVideoHttpStreamSource::control() const {
  return read(myControl);
}

std::string RyxLiveVideoHttpStreamSource::playMode() const {
  return read(_playMode);
}

bool RyxLiveVideoHttpStreamSource::timerRunning() const {
  std::lock_guard lock(_mutex);
  return _checkRecModeTimer && !_checkRecModeTimer->isCanceled();
}

}  // namespace recorders
