/*
 * Connects one recorder to the stream source. It holds a live client, a recording-mode control and
 * a playback session, makes whichever is missing on connect, and passes their reports to the
 * device delegate. Clients are taken out under _mutex and stopped only after the lock is released,
 * because they report back into this source. A lost connection drops the failed client, counts the
 * loss and may schedule a reconnect; the reconnect drops every client and connects anew while the
 * source is activated. A main-queue timer, armed once a control is made, calls
 * doCheckRecordingMode, and the playback calls go to the session.
 */
#include "recorders/ryx/RyxLiveVideoHttpStreamSource.h"

#include "platform/Log.h"
#include "platform/NumberText.h"
#include "recorders/ryx/RyxCommand.h"

namespace recorders {
namespace {

using namespace std::chrono_literals;

// Socket time-out, in seconds, of every client made here.
constexpr double kClientTimeoutSeconds = 10.0;
constexpr platform::Duration kRecordingModeInterval = 5s;
// The loss text used when a client disconnects without an error of its own.
constexpr const char* kConnectionTimeout = "Connection Timeout.";

// Stops a playback client for good: the recorder's stop command when it holds
// a play identifier (a request that waits, so on the global queue), then no
// more socket or report.
void retire(const std::shared_ptr<RyxPlaybackClient>& client) {
  if (!client) return;
  // Without a play identifier there is nothing to tell the recorder, so the client is destroyed at
  // once.
  if (!client->playbackID()) {
    client->destroy();
    return;
  }
  // The task keeps the client alive. Under the client's lock the identifier is checked again,
  // because it may be gone by the time the task runs, and destroy follows whether or not stop was
  // sent.
  platform::globalQueue().async([client] {
    std::lock_guard lock(client->clientLock());
    if (client->playbackID()) client->stop();
    client->destroy();
  });
}

void retire(const std::shared_ptr<RyxHttpClient>& client) {
  // A stopped live client keeps its closed socket, so a later start on it does nothing; only
  // returnToLive opens it again.
  if (client) client->stop();
}

void retire(const std::shared_ptr<RyxControl>& control) {
  // Once the delegate is forgotten, a check that is already running reports nothing.
  if (control) control->destroy();
}

}  // namespace

RyxLiveVideoHttpStreamSource::RyxLiveVideoHttpStreamSource(RyxFamily family)
    : RecorderLiveStreamSource("recorder.maxFailures", "recorder.reconnect"), _family(family) {}

RyxLiveVideoHttpStreamSource::~RyxLiveVideoHttpStreamSource() {
  // Teardown: every client stopped and dropped.
  if (_checkRecModeTimer) _checkRecModeTimer->cancel();
  for (const auto& task : _reconnects) task->cancel();
  retire(myHttpClient);
  retire(_playback.dropClient());
  retire(myControl);
}

std::shared_ptr<RyxLiveVideoHttpStreamSource> RyxLiveVideoHttpStreamSource::self() {
  // Valid only while the source is owned by a std::shared_ptr, since shared_from_this requires
  // one.
  return std::static_pointer_cast<RyxLiveVideoHttpStreamSource>(shared_from_this());
}

// ---- connection ---------------------------------------------------------------

void RyxLiveVideoHttpStreamSource::connectOnMain() {
  const core::OptString url = ConnectionString();
  const core::OptString user = UserString();
  const core::OptString password = PasswordString();
  const auto [host, port] = RyxCommand::hostAndPortOfUrl(url.value_or(""));
  auto me = self();

  std::shared_ptr<RyxHttpClient> startLive;
  bool madeControl = false;
  // The mode is read before the lock; in playback mode a new live client is made but not started.
  const bool liveMode = _playback.mode() == RyxPlayMode::Live;
  {
    std::lock_guard lock(_mutex);
    // Only missing clients are made: a client held from before is kept as it is, so a repeated
    // connect neither restarts the live stream nor makes a second control.
    if (!myHttpClient) {
      myHttpClient =
          std::make_shared<RyxHttpClient>(_family, url.value_or(""), user, password,
                                          std::weak_ptr<RyxHttpClientDelegate>(me), kClientTimeoutSeconds);
      if (liveMode) startLive = myHttpClient;
    }
    if (!myControl) {
      myControl = std::make_shared<RyxControl>(_family, host, port, user, password,
                                               std::weak_ptr<RyxControlDelegate>(me));
      madeControl = true;
    }
  }
  // The clients report back into this source: no lock of ours is held here.
  if (startLive) startLive->start();
  // In playback mode the session starts the kept playback on its new client.
  // Host and port are copied in by name: clang before 16 cannot capture a
  // structured binding.
  _playback.connect([&, host = host, port = port] {
    return std::make_shared<RyxPlaybackClient>(
        _family, host, port, user.value_or(""), password.value_or(""),
        std::weak_ptr<RyxPlaybackClientDelegate>(std::shared_ptr<RyxPlaybackClientDelegate>(me, &_playback)),
        kClientTimeoutSeconds, false);
  });
  if (madeControl) {
    std::weak_ptr<core::StreamSource> weak = me;
    // Arming is posted to the main queue with only a weak pointer, so a source destroyed in
    // between arms nothing.
    platform::mainQueue().async([weak] {
      if (auto source = std::static_pointer_cast<RyxLiveVideoHttpStreamSource>(weak.lock()))
        source->armTimer();
    });
  }
  core::StreamSource::connect();
}

void RyxLiveVideoHttpStreamSource::armTimer() {
  std::weak_ptr<core::StreamSource> weak = weak_from_this();
  // The timer holds only a weak pointer and does not keep the source alive.
  auto timer = platform::mainTimer(
      platform::Timing::current()->delay("recorder.recordingModeCheck", kRecordingModeInterval), [weak] {
        if (auto source = std::static_pointer_cast<RyxLiveVideoHttpStreamSource>(weak.lock()))
          source->doCheckRecordingMode();
      });
  std::lock_guard lock(_mutex);
  // An earlier timer is canceled before the new one is stored, so at most one is held.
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
    // All three are taken under one lock, so a concurrent connect sees them missing together; they
    // are retired after the lock because retiring can report back.
    std::lock_guard lock(_mutex);
    live = std::move(myHttpClient);
    playback = _playback.dropClient();
    control = std::move(myControl);
  }
  retire(live);
  retire(playback);
  retire(control);
}

void RyxLiveVideoHttpStreamSource::connectionDidDisconnect(Lost kind, const std::string& text) {
  std::shared_ptr<RyxHttpClient> live;
  std::shared_ptr<RyxPlaybackClient> playback;
  bool schedule = false;
  {
    std::lock_guard lock(_mutex);
    // Only the client of the lost kind is dropped; the other one keeps running.
    if (kind == Lost::Live)
      live = std::move(myHttpClient);
    else
      playback = _playback.dropClient();
    schedule = countLossLocked();
  }
  retire(live);
  // A lost playback client is destroyed directly rather than retired, so no stop command goes to
  // the recorder.
  if (playback) playback->destroy();
  if (schedule) {
    // The task is made outside the lock and kept, so the destructor can cancel it.
    auto task = reconnectLater();
    std::lock_guard lock(_mutex);
    _reconnects.push_back(std::move(task));
  }
  reportSignalLost(text);
}

void RyxLiveVideoHttpStreamSource::fnReconnectWhileActivated() {
  // A reconnect that fires after deactivation does nothing.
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

void RyxLiveVideoHttpStreamSource::httpClientDidDisconnect(RyxHttpClient& client, const RyxError&) {
  {
    // A report of a client already dropped (after its error) counts no second loss.
    std::lock_guard lock(_mutex);
    if (myHttpClient.get() != &client) return;
  }
  connectionDidDisconnect(Lost::Live, kConnectionTimeout);
}

void RyxLiveVideoHttpStreamSource::httpClientDidReceiveError(RyxHttpClient& client, const RyxError& error) {
  {
    std::lock_guard lock(_mutex);
    // An error also drops the client through connectionDidDisconnect, so the disconnect report
    // that follows from it fails the check in httpClientDidDisconnect.
    if (myHttpClient.get() != &client) return;
  }
  platform::log("Recorder live stream: " + error.description);
  connectionDidDisconnect(Lost::Live, error.description);
}

void RyxLiveVideoHttpStreamSource::controlRecordingModeChanged(RyxControl&, int32_t mode) {
  // Numbers other than 1 and 0 report nothing, and both reports name channel 0 whatever channel
  // was checked.
  if (mode == 1)
    report([](RyxNVRDeviceDelegate& d, const auto& dev) { d.deviceConnecterOnRecAlways(dev, 0); });
  else if (mode == 0)
    report([](RyxNVRDeviceDelegate& d, const auto& dev) { d.deviceConnecterOnRecordOff(dev, 0); });
}

// ---- the playback session -------------------------------------------------------

void RyxLiveVideoHttpStreamSource::stopLiveForPlayback() {
  // The live client stays held, stopped, until the way back to live opens it.
  if (auto live = httpClient()) live->stop();
}

void RyxLiveVideoHttpStreamSource::returnToLive() {
  if (!platform::isMainThread()) {
    // Posted to the main thread, where the live client's stage is read and its returnToLive is
    // called.
    platform::onMainThread(this, &RyxLiveVideoHttpStreamSource::returnToLive);
    return;
  }
  std::shared_ptr<RyxHttpClient> live;
  {
    std::lock_guard lock(_mutex);
    // A playback started meanwhile keeps it stopped; a deactivated source stays
    // so; a lost client comes back with the reconnect.
    if (!_activated) return;
    live = myHttpClient;
  }
  // Only a held live client in live mode that is stopped (stage 0) is reopened; one that is still
  // connecting or streaming is left alone.
  if (live && _playback.mode() == RyxPlayMode::Live && live->connectionStage() == 0) live->returnToLive();
}

void RyxLiveVideoHttpStreamSource::playbackConnectionLost(const RyxError* error) {
  connectionDidDisconnect(Lost::Playback, error ? error->description : std::string(kConnectionTimeout));
}

void RyxLiveVideoHttpStreamSource::reportToDevice(const DeviceCall& call) {
  report(call);
}

std::weak_ptr<RyxPlaybackSession> RyxLiveVideoHttpStreamSource::weakPlaybackSession() {
  // Shares the source's ownership while pointing at the session member, so the session lives
  // exactly as long as the source.
  return std::shared_ptr<RyxPlaybackSession>(shared_from_this(), &_playback);
}

// ---- playback -----------------------------------------------------------------

void RyxLiveVideoHttpStreamSource::startPlayback(int32_t channel, platform::TimePoint startTime,
                                                 platform::TimePoint endTime) {
  {
    std::lock_guard lock(_mutex);
    // The hold is taken under _mutex, and releaseReconnect is called once the session's start has
    // returned.
    holdReconnectLocked();
  }
  _playback.start(channel, startTime, endTime);
  releaseReconnect();
}

void RyxLiveVideoHttpStreamSource::stopPlayback(int32_t) {
  _playback.stop();
}

void RyxLiveVideoHttpStreamSource::pausePlayback(int32_t channel) {
  _playback.pause(channel);
}

void RyxLiveVideoHttpStreamSource::resumePlayback(int32_t channel) {
  _playback.play(channel);
}

void RyxLiveVideoHttpStreamSource::stepNext(int32_t channel) {
  _playback.step(channel, +1);
}

void RyxLiveVideoHttpStreamSource::stepPrev(int32_t channel) {
  _playback.step(channel, -1);
}

void RyxLiveVideoHttpStreamSource::blockingStepNext(int32_t channel) {
  _playback.blockingStep(channel, +1);
}

void RyxLiveVideoHttpStreamSource::blockingStepPrev(int32_t channel) {
  _playback.blockingStep(channel, -1);
}

std::vector<std::string> RyxLiveVideoHttpStreamSource::getSupportedSpeeds() {
  return {"1X", "2X", "4X", "8X", "16X", "32X"};
}

int32_t RyxLiveVideoHttpStreamSource::speedOfSupportedSpeed(std::string_view entry) {
  // The entry is read up to its first "=" (the whole text when there is none): "4X" gives the
  // leading 4 and so 4000, while "3X" or a text without a leading number gives 1000.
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
  _playback.speed(speed, channelNO);
}

void RyxLiveVideoHttpStreamSource::blockingSpeed(int32_t speed, int32_t channelNO) {
  _playback.blockingSpeed(speed, channelNO);
}

std::optional<std::vector<std::string>> RyxLiveVideoHttpStreamSource::getRecordedDays(int32_t channel,
                                                                                      int32_t year,
                                                                                      int32_t month) {
  return _playback.getRecordedDays(channel, year, month);
}

std::optional<std::vector<std::string>> RyxLiveVideoHttpStreamSource::getRecordedMins(int32_t channel,
                                                                                      int32_t year,
                                                                                      int32_t month,
                                                                                      int32_t day) {
  return _playback.getRecordedMins(channel, year, month, day);
}

// ---- recording mode -----------------------------------------------------------

void RyxLiveVideoHttpStreamSource::setRecordingOff(int32_t channel) {
  // Nothing happens when no control is held, before connect or after disconnect; otherwise the
  // call blocks until the recorder replies.
  if (auto held = control()) held->setRecordingMode(channel, 0);
}

void RyxLiveVideoHttpStreamSource::setRecordingAlways(int32_t channel) {
  if (auto held = control()) held->setRecordingMode(channel, 1);
}

void RyxLiveVideoHttpStreamSource::checkRecordingMode(int32_t number) {
  // The number goes to the control, which ignores it; the check runs on the global queue and
  // reports through controlRecordingModeChanged.
  if (auto held = control()) held->checkRecordingMode(number);
}

// ---- accessors ----------------------------------------------------------------

std::shared_ptr<RyxHttpClient> RyxLiveVideoHttpStreamSource::httpClient() const {
  return read(myHttpClient);
}

std::shared_ptr<RyxControl> RyxLiveVideoHttpStreamSource::control() const {
  return read(myControl);
}

bool RyxLiveVideoHttpStreamSource::timerRunning() const {
  std::lock_guard lock(_mutex);
  // A timer counts only while it is held and not canceled.
  return _checkRecModeTimer && !_checkRecModeTimer->isCanceled();
}

}  // namespace recorders
