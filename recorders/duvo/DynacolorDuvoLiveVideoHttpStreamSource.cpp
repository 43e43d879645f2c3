/*
 * Runs one Dynacolor recorder login as a stream source: it makes a DynacolorDuvoHttpClient, acts
 * as its delegate, and passes pictures and playback commands between that client and the device
 * delegates. Each client it lets go is handed to tearDownThen, which counts the pending logouts. A
 * connect asked for while any logout is pending is held in _connectAfterLogout and made by the
 * last logout's continuation, so the recorder sees the old login end first. Refusals and losses
 * both go through connectionDidDisconnect, which logs out the lost client and only then arms the
 * reconnect held in _pendingReconnect.
 */
#include "recorders/duvo/DynacolorDuvoLiveVideoHttpStreamSource.h"

#include "platform/Log.h"
#include "recorders/duvo/DuvoProtocol.h"
#include "recorders/duvo/DynaDuvoNVRDevice.h"

namespace recorders {
namespace {

using namespace std::chrono_literals;

// Used by each client for connects, writes and reads; reads are extended until the recorder has
// been silent for 30 s.
constexpr platform::Duration kClientTimeout = 10s;

}  // namespace

DynacolorDuvoLiveVideoHttpStreamSource::~DynacolorDuvoLiveVideoHttpStreamSource() {
  // Cancelling keeps the reconnect timer from acting for a source that is gone.
  if (_pendingReconnect) _pendingReconnect->cancel();
  // A client still held goes with its own destructor (which logs out and hands
  // its socket back to the main thread when needed).
}

void DynacolorDuvoLiveVideoHttpStreamSource::connectOnMain() {
  std::shared_ptr<DynacolorDuvoHttpClient> client;
  {
    std::lock_guard lock(_mutex);
    // A held client means a login is already under way, so a second call does nothing.
    if (myHttpClient) return;
    if (_logoutsPending > 0) {
      // The recorder must see the old login end before a new one starts.
      _connectAfterLogout = true;
      return;
    }
    // A reconnect still pending would replace the client made now.
    if (_pendingReconnect) _pendingReconnect->cancel();
    _pendingReconnect.reset();
    const std::string text = duvo::makeConnectionText(ConnectionString(), UserString(), PasswordString());
    auto self = std::static_pointer_cast<DynacolorDuvoLiveVideoHttpStreamSource>(shared_from_this());
    client = std::make_shared<DynacolorDuvoHttpClient>(
        text, std::weak_ptr<DynacolorDuvoHttpClientDelegate>(self), kClientTimeout);
    myHttpClient = client;
  }
  client->start();
  core::StreamSource::connect();
}

void DynacolorDuvoLiveVideoHttpStreamSource::disconnectOnMain() {
  std::shared_ptr<DynacolorDuvoHttpClient> client;
  {
    std::lock_guard lock(_mutex);
    _connectAfterLogout = false;
    if (_pendingReconnect) _pendingReconnect->cancel();
    _pendingReconnect.reset();
    client = std::move(myHttpClient);
  }
  // Without a client there is nothing to log out, and the base disconnect is skipped as well.
  if (!client) return;
  // The continuation is empty: a new login follows only if connectOnMain sets _connectAfterLogout
  // while this logout runs, since the flag was cleared above.
  tearDownThen(client, {});
  core::StreamSource::disconnect();
}

std::shared_ptr<DynacolorDuvoHttpClient> DynacolorDuvoLiveVideoHttpStreamSource::takeClient() {
  std::lock_guard lock(_mutex);
  return std::move(myHttpClient);
}

void DynacolorDuvoLiveVideoHttpStreamSource::tearDownThen(
    const std::shared_ptr<DynacolorDuvoHttpClient>& client, std::function<void()> afterwards) {
  {
    std::lock_guard lock(_mutex);
    // Counted before teardown starts, so a connectOnMain arriving before the logout is answered
    // waits for it.
    ++_logoutsPending;
  }
  std::weak_ptr<core::StreamSource> weak = weak_from_this();
  client->teardown([weak, afterwards = std::move(afterwards)] {
    auto self = std::static_pointer_cast<DynacolorDuvoLiveVideoHttpStreamSource>(weak.lock());
    if (!self) return;
    bool connect;
    {
      std::lock_guard lock(self->_mutex);
      --self->_logoutsPending;
      // Example: two clients are torn down and a connect is asked for meanwhile. The first
      // continuation takes the count from 2 to 1 and does nothing; the second takes it to 0 and
      // connects if the source is still activated. At zero the flag is cleared either way.
      connect = self->_logoutsPending == 0 && self->_connectAfterLogout && self->_activated;
      if (self->_logoutsPending == 0) self->_connectAfterLogout = false;
    }
    // afterwards runs first; if connectOnMain then connects here, it cancels any reconnect that
    // afterwards scheduled.
    if (afterwards) afterwards();
    if (connect) self->connectOnMain();
  });
}

void DynacolorDuvoLiveVideoHttpStreamSource::scheduleReconnect() {
  // The task is made outside _mutex. When the source is no longer activated it is cancelled at
  // once and not kept, so reconnectPending reports false.
  auto task = reconnectLater();
  std::lock_guard lock(_mutex);
  if (_pendingReconnect) _pendingReconnect->cancel();
  _pendingReconnect.reset();
  // Disarmed while the lost login was being logged out: nothing is retried.
  if (!_activated) {
    task->cancel();
    return;
  }
  _pendingReconnect = std::move(task);
}

void DynacolorDuvoLiveVideoHttpStreamSource::connectionDidDisconnect(
    const std::shared_ptr<DynacolorDuvoHttpClient>& client, const std::string& text) {
  std::shared_ptr<DynacolorDuvoHttpClient> dropped;
  bool schedule = false;
  {
    std::lock_guard lock(_mutex);
    // Only the current client is dropped; a callback from a client already replaced leaves
    // myHttpClient alone but still goes through countLossLocked.
    if (client && myHttpClient == client) dropped = std::move(myHttpClient);
    schedule = countLossLocked();
  }
  // The reconnect's delay starts once the lost login is logged out.
  if (dropped)
    tearDownThen(dropped, schedule ? std::function<void()>([this] { scheduleReconnect(); }) : nullptr);
  else if (schedule)
    scheduleReconnect();
  // The loss is reported at once, before the logout is answered.
  reportSignalLost(text);
}

void DynacolorDuvoLiveVideoHttpStreamSource::fnReconnectWhileActivated() {
  {
    std::lock_guard lock(_mutex);
    // Called early (not from its timer), the timer must not reconnect once more.
    if (_pendingReconnect) _pendingReconnect->cancel();
    _pendingReconnect.reset();
    if (!_activated) return;
  }
  // Connects now, or once the client taken here is logged out.
  if (auto client = takeClient()) tearDownThen(client, {});
  // With a client just taken, _logoutsPending is above zero, so connectOnMain only sets
  // _connectAfterLogout and the logout's continuation makes the connect.
  connectOnMain();
}

// ---- client callbacks -------------------------------------------------------

void DynacolorDuvoLiveVideoHttpStreamSource::dynaDuvoHttpClientDidReceiveData(
    const std::shared_ptr<DynacolorDuvoHttpClient>&, std::span<const uint8_t> data, int32_t channelID,
    const platform::HttpResponse& info) {
  // Held for the whole hand-over; the client's delivery lock is also held during this call.
  std::lock_guard handOver(_handOverMutex);
  report([&](DynaDuvoNVRDeviceDelegate& target, const auto& device) {
    target.dynaDuvoNVRDevice(device, data, channelID, info);
  });
}

void DynacolorDuvoLiveVideoHttpStreamSource::dynaDuvoHttpClientDidReceiveError(
    const std::shared_ptr<DynacolorDuvoHttpClient>& client, const DuvoError& error) {
  // A refusal counts as a failure of the source: said, and retried like a loss.
  platform::log("Dynacolor recorder: " + error.localizedDescription);
  // A refusal from a client that is no longer current is only logged.
  if (read(myHttpClient) != client) return;
  // The refused client has already stopped; handling the refusal as a disconnect logs it out and
  // schedules the retry.
  connectionDidDisconnect(client, error.localizedDescription);
}

void DynacolorDuvoLiveVideoHttpStreamSource::dynaDuvoHttpClientDidDisconnect(
    const std::shared_ptr<DynacolorDuvoHttpClient>& client, const DuvoError&) {
  connectionDidDisconnect(client);
}

void DynacolorDuvoLiveVideoHttpStreamSource::dynaDuvoHttpClientCommandStatus(
    const std::shared_ptr<DynacolorDuvoHttpClient>&, int32_t, int32_t) {}

// ---- playback ---------------------------------------------------------------

void DynacolorDuvoLiveVideoHttpStreamSource::startPlayback(int32_t channel, platform::TimePoint startTime,
                                                           platform::TimePoint endTime) {
  // Works on a snapshot of the current client and blocks the caller on its synchronous request, up
  // to 5 s for a start and 3 s for the other commands; with no client it does nothing.
  if (auto client = httpClient()) client->startPlayback(channel, startTime, endTime);
}

void DynacolorDuvoLiveVideoHttpStreamSource::stopPlayback(int32_t channel) {
  if (auto client = httpClient()) client->stopPlayback(channel);
}

void DynacolorDuvoLiveVideoHttpStreamSource::pausePlayback(int32_t channel) {
  if (auto client = httpClient()) client->pausePlayback(channel);
}

void DynacolorDuvoLiveVideoHttpStreamSource::resumePlayback(int32_t channel) {
  if (auto client = httpClient()) client->resumePlayback(channel);
}

core::OptString DynacolorDuvoLiveVideoHttpStreamSource::ffPlayback(int32_t channel) {
  if (auto client = httpClient()) return client->ffPlayback(channel);
  return std::nullopt;
}

core::OptString DynacolorDuvoLiveVideoHttpStreamSource::rfPlayback(int32_t channel) {
  if (auto client = httpClient()) return client->rfPlayback(channel);
  return std::nullopt;
}

// ---- accessors --------------------------------------------------------------

std::shared_ptr<DynacolorDuvoHttpClient> DynacolorDuvoLiveVideoHttpStreamSource::httpClient() const {
  return read(myHttpClient);
}

bool DynacolorDuvoLiveVideoHttpStreamSource::reconnectPending() const {
  std::lock_guard lock(_mutex);
  // A cancelled task that is still held does not count as pending.
  return _pendingReconnect && !_pendingReconnect->isCanceled();
}

}  // namespace recorders
