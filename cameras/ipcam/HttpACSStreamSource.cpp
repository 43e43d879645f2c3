/*
 * Keeps at most one connection in `_conn` under `_mutex`, and makes or cancels it on the main
 * thread. `connect` and `disconnect` flip `_NeedReconnect` at once, then post `connectOnMain` or
 * `disconnectOnMain`, which re-check the flag so the later call wins. Each delegate report first
 * checks that its connection is still `_conn`. Packet bytes are cached in `_cachedData` and become
 * one segment when the matching response report follows. `connectionEnded` counts ends and
 * schedules `connect` again through a weak pointer.
 */
#include "cameras/ipcam/HttpACSStreamSource.h"

#include "platform/Dispatch.h"
#include "platform/Log.h"
#include "platform/ReleaseOnMainThread.h"
#include "platform/Timing.h"

namespace cameras {
namespace {

using namespace std::chrono_literals;

// Default wait before reconnecting; the "HttpACSStreamSource.reconnect" timing key can replace it.
constexpr platform::Duration kReconnectDelay = 1s;

}  // namespace

HttpACSStreamSource::~HttpACSStreamSource() {
  // The connection's socket belongs to the main thread: cancel and drop it there.
  platform::releaseOnMainThread(std::move(_conn), &NSACSStreamConnection::cancel);
}

// Resets the failure count and turns the signed login off; `setNeedAESLogin` must follow `init` to
// turn it on.
void HttpACSStreamSource::init() {
  setCodecType(core::StreamCodecType::H264);
  std::lock_guard lock(_mutex);
  _errorCounter = 0;
  _needAESLogin = false;
}

bool HttpACSStreamSource::needAESLogin() const {
  std::lock_guard lock(_mutex);
  return _needAESLogin;
}

void HttpACSStreamSource::setNeedAESLogin(bool value) {
  std::lock_guard lock(_mutex);
  _needAESLogin = value;
}

void HttpACSStreamSource::connect() {
  {
    std::lock_guard lock(_mutex);
    _NeedReconnect = true;
  }
  platform::onMainThread(this, &HttpACSStreamSource::connectOnMain);
}

void HttpACSStreamSource::connectOnMain() {
  std::shared_ptr<NSACSStreamConnection> connection;
  {
    std::lock_guard lock(_mutex);
    // A disconnect called meanwhile from another thread is on its way.
    if (!_NeedReconnect || _conn) return;
    platform::UrlRequest request(ConnectionString().value_or(""));
    // The delegate is handed over as a weak pointer, so the connection never keeps its source
    // alive.
    auto self = std::static_pointer_cast<HttpACSStreamSource>(shared_from_this());
    connection =
        NSACSStreamConnection::connectionWithRequestUser(std::move(request), UserString(), PasswordString(),
                                                         std::weak_ptr<NSACSStreamConnectionDelegate>(self));
    // Login flag and config are copied now; later changes to the source reach only the next
    // connection.
    connection->setNeedAESLogin(_needAESLogin);
    connection->setConfigString(ConfigString());
    _conn = connection;
  }
  // Started after `_mutex` is released, so this lock is never held while `start` takes the
  // connection's own.
  connection->start();
  core::StreamSource::connect();
}

void HttpACSStreamSource::disconnect() {
  {
    std::lock_guard lock(_mutex);
    _NeedReconnect = false;
  }
  core::StreamSource::disconnect();
  platform::onMainThread(this, &HttpACSStreamSource::disconnectOnMain);
}

void HttpACSStreamSource::disconnectOnMain() {
  std::shared_ptr<NSACSStreamConnection> connection;
  {
    std::lock_guard lock(_mutex);
    // A connect called meanwhile from another thread wins.
    if (_NeedReconnect) return;
    // Moving `_conn` out makes this connection's later reports fail `isCurrent`, and the next
    // `connect` builds a new one.
    connection = std::move(_conn);
  }
  if (connection) connection->cancel();
}

bool HttpACSStreamSource::isCurrent(const NSACSStreamConnection& connection) const {
  std::lock_guard lock(_mutex);
  return _conn.get() == &connection;
}

void HttpACSStreamSource::connectionDidReceiveData(NSACSStreamConnection& connection,
                                                   std::span<const uint8_t> data) {
  if (!isCurrent(connection)) return;
  std::lock_guard lock(_mutex);
  if (!_cachedData) {
    _cachedData.emplace();
    _cachedData->reserve(kFrameReserve);
  }
  // Each packet replaces the cached bytes rather than adding to them; an empty packet leaves the
  // previous bytes. The reserve is taken again after every hand-off, because the response report
  // moves the cache out.
  if (!data.empty()) _cachedData->assign(data.begin(), data.end());
}

void HttpACSStreamSource::connectionDidReceiveResponse(NSACSStreamConnection& connection,
                                                       const platform::HttpResponse& response) {
  if (!isCurrent(connection)) return;
  std::optional<std::vector<uint8_t>> frame;
  {
    std::lock_guard lock(_mutex);
    // Moved out under the lock and handed on outside it, so the channel's segment code runs
    // without `_mutex`.
    frame = std::move(_cachedData);
    _cachedData.reset();
  }
  if (frame) onSegmentReceived(*frame, &response);
}

void HttpACSStreamSource::connectionDidFinishLoading(NSACSStreamConnection& connection) {
  connectionEnded(connection, std::nullopt);
}

void HttpACSStreamSource::connectionDidFailWithError(NSACSStreamConnection& connection,
                                                     const std::string& error) {
  // Read before `connectionEnded`, which may drop `_conn` and make `isCurrent` false afterwards.
  const bool current = isCurrent(connection);
  connectionEnded(connection, error);
  // A refused or broken login is the one end the channel is told about: without
  // it the tile would stay dark without a reason.
  if (current && connection.loginFailed()) onSignalLosted(error);
}

void HttpACSStreamSource::connectionEnded(NSACSStreamConnection& connection,
                                          const std::optional<std::string>& error) {
  std::shared_ptr<NSACSStreamConnection> dropped;
  int32_t count = 0;
  bool schedule = false;
  {
    std::lock_guard lock(_mutex);
    // An ended connection that is stale, or that ended after `disconnect`, is not counted.
    if (_conn.get() != &connection || !_NeedReconnect) return;
    ++_errorCounter;
    const int maxFailures =
        platform::Timing::current()->count("HttpACSStreamSource.maxFailures", kMaxFailures);
    // With the default 200, ends 1 to 199 drop the connection and reconnect, logging counts 1 to
    // 199. The 200th end resets the count to 0 and schedules nothing.
    if (_errorCounter < maxFailures) {
      dropped = std::move(_conn);
      schedule = true;
      count = _errorCounter;
    } else {
      // The ended connection stays: `connect` finds it and does nothing.
      _errorCounter = 0;
    }
  }
  if (!schedule) return;
  if (error)
    platform::log("Error Reconnect: " + std::to_string(count) + "\r\n" + *error);
  else
    platform::log("Finish Reconnect: " + std::to_string(count));
  std::weak_ptr<core::StreamSource> weak = weak_from_this();
  // The weak pointer means a source released during the delay is not revived; `connect` then runs
  // on the main queue.
  platform::mainQueue().after(
      platform::Timing::current()->delay("HttpACSStreamSource.reconnect", kReconnectDelay), [weak] {
        if (auto self = weak.lock()) self->connect();
      });
}

std::shared_ptr<NSACSStreamConnection> HttpACSStreamSource::connection() const {
  std::lock_guard lock(_mutex);
  return _conn;
}

int32_t HttpACSStreamSource::errorCounter() const {
  std::lock_guard lock(_mutex);
  return _errorCounter;
}

bool HttpACSStreamSource::NeedReconnect() const {
  std::lock_guard lock(_mutex);
  return _NeedReconnect;
}

}  // namespace cameras
