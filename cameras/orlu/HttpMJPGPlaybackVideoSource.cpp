/*
 * Plays a time-positioned MJPEG stream over a POSTed NSStreamConnection that is opened, written to
 * and cancelled on the main queue, and fetches one snapshot picture on its own thread at each
 * seek. Bytes gather in _cachedData until a response arrives, whose Local-Time moves _lastSeekTime
 * and which goes out with those bytes as one segment. _mutex guards connection, cache, seek time
 * and error counter; _snapshotMutex guards the snapshot URL and its busy flag.
 */
#include "cameras/orlu/HttpMJPGPlaybackVideoSource.h"

#include <cstdio>
#include <cstdlib>

#include "platform/Dispatch.h"
#include "platform/Log.h"
#include "platform/ReleaseOnMainThread.h"
#include "platform/UrlLoader.h"

namespace cameras {

HttpMJPGPlaybackVideoSource::~HttpMJPGPlaybackVideoSource() {
  // The connection owns a socket of the main thread: a disconnect posted there
  // finds this source gone.
  platform::releaseOnMainThread(std::move(_conn), &NSStreamConnection::cancel);
}

void HttpMJPGPlaybackVideoSource::init() {
  std::lock_guard lock(_mutex);
  _errorCounter = 0;
  // A first connection without an earlier seekTo starts at the moment init ran.
  _lastSeekTime = platform::now();
  setCodecType(core::StreamCodecType::Jpeg);
}

platform::TimePoint HttpMJPGPlaybackVideoSource::lastSeekTime() const {
  std::lock_guard lock(_mutex);
  return _lastSeekTime;
}

int32_t HttpMJPGPlaybackVideoSource::errorCounter() const {
  std::lock_guard lock(_mutex);
  return _errorCounter;
}

std::shared_ptr<NSStreamConnection> HttpMJPGPlaybackVideoSource::connection() const {
  std::lock_guard lock(_mutex);
  return _conn;
}

core::OptString HttpMJPGPlaybackVideoSource::SnapshotConnectionString() const {
  std::lock_guard lock(_snapshotMutex);
  return _snapshotConnectionString;
}

void HttpMJPGPlaybackVideoSource::setSnapshotConnectionString(const core::OptString& text) {
  std::lock_guard lock(_snapshotMutex);
  _snapshotConnectionString = text;
}

void HttpMJPGPlaybackVideoSource::connect() {
  // Set before the post so the queued connectOnMain opens the connection; the base connect runs at
  // once on the caller's thread.
  _needReconnect = true;
  std::weak_ptr<core::StreamSource> weak = weak_from_this();
  platform::mainQueue().async([weak] {
    if (auto self = std::static_pointer_cast<HttpMJPGPlaybackVideoSource>(weak.lock())) self->connectOnMain();
  });
  core::StreamSource::connect();
}

void HttpMJPGPlaybackVideoSource::connectOnMain() {
  // A disconnect between connect and this step, or before a delayed reconnect, clears the flag and
  // nothing is opened.
  if (!_needReconnect) return;
  std::lock_guard lock(_mutex);
  if (_conn) return;
  const std::string url = core::orNull(ConnectionString());
  platform::log("HttpMJPGPlaybackVideoSource Connect with: " + platform::redactCredentials(url));
  auto self = std::static_pointer_cast<HttpMJPGPlaybackVideoSource>(shared_from_this());
  // An aliasing pointer that shares the source's ownership but is held weakly, so the connection
  // never keeps the source alive.
  std::weak_ptr<NSStreamConnectionDelegate> delegate =
      std::shared_ptr<NSStreamConnectionDelegate>(self, self.get());
  _conn = std::make_shared<NSStreamConnection>(url, "POST", std::vector<uint8_t>(), delegate);
  _conn->seekTo(_lastSeekTime);
  _conn->start();
}

void HttpMJPGPlaybackVideoSource::disconnect() {
  // Cleared first so the end of the cancelled connection schedules no reconnect.
  _needReconnect = false;
  core::StreamSource::disconnect();
  std::weak_ptr<core::StreamSource> weak = weak_from_this();
  auto cancel = [weak] {
    auto self = std::static_pointer_cast<HttpMJPGPlaybackVideoSource>(weak.lock());
    if (!self) return;
    std::shared_ptr<NSStreamConnection> conn;
    {
      std::lock_guard lock(self->_mutex);
      // With _conn moved out, later callbacks of the cancelled connection no longer match it and
      // are ignored.
      conn = std::move(self->_conn);
      self->_cachedData.reset();
    }
    if (conn) {
      conn->cancel();
      platform::log("Dicsonnect From: " +
                    platform::redactCredentials(core::orNull(self->ConnectionString())));
    }
  };
  if (platform::isMainThread())
    cancel();
  else
    platform::mainQueue().async(cancel);
}

void HttpMJPGPlaybackVideoSource::send(std::span<const uint8_t> data) {
  // Copied because the span need not live until the main-queue block runs; with no connection by
  // then, the bytes are dropped.
  std::vector<uint8_t> bytes(data.begin(), data.end());
  std::weak_ptr<core::StreamSource> weak = weak_from_this();
  platform::mainQueue().async([weak, bytes = std::move(bytes)] {
    auto self = std::static_pointer_cast<HttpMJPGPlaybackVideoSource>(weak.lock());
    if (!self) return;
    if (auto conn = self->connection()) conn->send(bytes);
  });
}

void HttpMJPGPlaybackVideoSource::seekTo(platform::TimePoint time) {
  {
    std::lock_guard lock(_mutex);
    // Stored first so a connection opened later starts at this time.
    _lastSeekTime = time;
  }
  std::weak_ptr<core::StreamSource> weak = weak_from_this();
  platform::startThread("_trd_snapshot", [weak, time] {
    if (auto self = std::static_pointer_cast<HttpMJPGPlaybackVideoSource>(weak.lock())) self->snapshot(time);
  });
  platform::mainQueue().async([weak, time] {
    auto self = std::static_pointer_cast<HttpMJPGPlaybackVideoSource>(weak.lock());
    if (!self) return;
    if (auto conn = self->connection()) conn->seekTo(time);
  });
}

void HttpMJPGPlaybackVideoSource::snapshot(platform::TimePoint time) {
  std::string url;
  {
    std::lock_guard lock(_snapshotMutex);
    // Without a snapshot URL, or while one request still runs, this seek gets no snapshot.
    if (!_snapshotConnectionString || _snapshotCapturing) return;
    _snapshotCapturing = true;
    url = *_snapshotConnectionString;
  }
  char milliseconds[64];
  // Whole milliseconds, rounded: 12.3456 s gives "12346".
  std::snprintf(milliseconds, sizeof milliseconds, "%0.0f", platform::secondsSince1970(time) * 1000.0);
  // Every "[time]" is replaced: "snap?t=[time]" becomes "snap?t=12346".
  for (size_t at; (at = url.find("[time]")) != std::string::npos;) url.replace(at, 6, milliseconds);
  platform::UrlRequest request(url);
  request.cachePolicy = platform::UrlCachePolicy::ReloadIgnoringLocalCache;
  request.timeoutInterval =
      platform::Timing::current()->delay("HttpMJPGPlaybackVideoSource.snapshot", platform::Duration(5.0));
  platform::UrlReply reply = platform::UrlLoader::sendSynchronousRequest(request);
  {
    std::lock_guard lock(_snapshotMutex);
    _snapshotCapturing = false;
  }
  if (!reply.ok || reply.response.statusCode != 200 || reply.body.empty()) return;
  platform::HttpResponse response;
  response.statusCode = 200;
  response.url = url;
  response.headers = reply.response.headers;
  bool replaced = false;
  // Each header named exactly "Local-Time" takes the request's milliseconds, or one is added, so
  // the segment carries the snapshot's time.
  for (auto& [name, value] : response.headers)
    if (name == "Local-Time") value = milliseconds, replaced = true;
  if (!replaced) response.headers.emplace_back("Local-Time", milliseconds);
  onSegmentReceived(reply.body, &response);
}

void HttpMJPGPlaybackVideoSource::connectionDidReceiveData(NSStreamConnection& connection,
                                                           std::span<const uint8_t> data) {
  std::lock_guard lock(_mutex);
  // Bytes from a replaced or cancelled connection, and empty chunks, are ignored.
  if (_conn.get() != &connection || data.empty()) return;
  if (!_cachedData) _cachedData.emplace();
  _cachedData->insert(_cachedData->end(), data.begin(), data.end());
}

void HttpMJPGPlaybackVideoSource::connectionDidReceiveResponse(NSStreamConnection& connection,
                                                               const platform::HttpResponse& response) {
  std::optional<std::vector<uint8_t>> data;
  {
    std::lock_guard lock(_mutex);
    if (_conn.get() != &connection) return;
    // Local-Time holds integer milliseconds: "12346" moves the seek time to 12.346 s after 1970; a
    // non-numeric value reads as 0.
    if (auto time = response.header("Local-Time"))
      _lastSeekTime = platform::fromSecondsSince1970(
          static_cast<double>(std::strtoll(time->c_str(), nullptr, 10)) / 1000.0);
    // Taken out under the lock so onSegmentReceived runs unlocked; with nothing cached, no segment
    // goes out.
    data.swap(_cachedData);
  }
  if (data) onSegmentReceived(*data, &response);
}

void HttpMJPGPlaybackVideoSource::connectionDidFinishLoading(NSStreamConnection& connection) {
  connectionEnded(connection, false, "");
}

void HttpMJPGPlaybackVideoSource::connectionDidFailWithError(NSStreamConnection& connection,
                                                             const std::string& error) {
  connectionEnded(connection, true, error);
}

void HttpMJPGPlaybackVideoSource::connectionEnded(NSStreamConnection& connection, bool failed,
                                                  const std::string& error) {
  std::lock_guard lock(_mutex);
  // A stale connection, or one that ends after disconnect, changes nothing.
  if (_conn.get() != &connection || !_needReconnect) return;
  // Finishing and failing count alike and no success resets the counter here: with a limit of 3,
  // the first two ends retry, the third sets it to 0 and leaves no connection until connect is
  // called again.
  ++_errorCounter;
  const int limit =
      platform::Timing::current()->count("HttpMJPGPlaybackVideoSource.maxFailures", kMaxFailures);
  _conn.reset();
  _cachedData.reset();
  if (_errorCounter >= limit) {
    _errorCounter = 0;
    return;
  }
  if (failed)
    platform::log("Error Reconnect: " + std::to_string(_errorCounter) + "\r\n" + error);
  else
    platform::log("Finish Reconnect: " + std::to_string(_errorCounter));
  std::weak_ptr<core::StreamSource> weak = weak_from_this();
  // connectOnMain rechecks the flag and _conn, so a disconnect or a newer connection in the
  // meantime wins.
  platform::mainQueue().after(
      platform::Timing::current()->delay("HttpMJPGPlaybackVideoSource.reconnect", platform::Duration(1.0)),
      [weak] {
        if (auto self = std::static_pointer_cast<HttpMJPGPlaybackVideoSource>(weak.lock()))
          self->connectOnMain();
      });
}

}  // namespace cameras
