/*
 * Runs one HTTP picture-stream connection at a time and turns its callbacks into channel events.
 * `connect` and `disconnect` change `_activated` under `_mutex` at once and queue their
 * main-thread halves, which read the flag again, so the later call decides. URL callbacks pass
 * only when they come from the connection held in `_conn`; they then run the `did…` steps. Finish,
 * failure and overflow all end in `connectionEnded`, which clears `_conn`, counts the end and may
 * queue `fnReconnectWhileActivated`. Each method releases `_mutex` before it calls into the
 * connection, a challenge or the channel.
 */
#include "cameras/http/HttpMJPGVideoSource.h"

#include <atomic>

#include "cameras/http/HttpUrl.h"
#include "platform/Dispatch.h"
#include "platform/Log.h"
#include "platform/Timing.h"
#include "platform/UrlRequest.h"

namespace cameras {
namespace {

using namespace std::chrono_literals;

// Only the default: `connectionEnded` asks the timing table for the
// "HttpMJPGVideoSource.reconnect" delay each time.
constexpr platform::Duration kReconnectDelay = 10s;
// The platform's description of a reply larger than it takes.
constexpr const char* kTooLarge = "resource exceeds maximum size";

// Atomic so that sources initialised on different threads still get different numbers in their
// `_ID`.
std::atomic<int> instanceSerial{0};

}  // namespace

// Any status not listed, a 302 for example, gives none, so `didReceiveResponse` keeps whatever
// message an earlier status left.
core::OptString HttpMJPGVideoSource::reasonPhrase(int status) {
  switch (status) {
    case 203:
      return "Non-Authoritative Information";
    case 204:
      return "No Content";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 402:
      return "Payment Required";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 406:
      return "Not Acceptable";
    case 407:
      return "Proxy Authentication Required";
    case 408:
      return "Request Time-out";
    case 409:
      return "Conflict";
    case 410:
      return "Gone";
    case 411:
      return "Length Required";
    case 412:
      return "Precondition Failed";
    case 413:
      return "Request Entity Too Large";
    case 414:
      return "Request-URI Too Large";
    case 415:
      return "Unsupported Media Type";
    case 416:
      return "Requested range not satisfiable";
    case 417:
      return "Expectation Failed";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Time-out";
    case 505:
      return "HTTP Version not supported";
    default:
      return std::nullopt;
  }
}

// The connection is moved out under the lock and cancelled after it is released, so the cancel
// never runs while `_mutex` is held.
HttpMJPGVideoSource::~HttpMJPGVideoSource() {
  std::shared_ptr<platform::UrlConnection> connection;
  {
    std::lock_guard lock(_mutex);
    _cachedData.reset();
    connection = std::move(_conn);
  }
  if (connection) connection->cancel();
}

void HttpMJPGVideoSource::init() {
  setCodecType(core::StreamCodecType::Jpeg);
  std::lock_guard lock(_mutex);
  _activated = true;
  _errorCounter = 0;
  _ID = "HttpMJPGVideoSource " + std::to_string(++instanceSerial);
}

// --- connect and disconnect ----------------------------------------------------------

void HttpMJPGVideoSource::connect() {
  {
    std::lock_guard lock(_mutex);
    _activated = true;
  }
  // The flag is already set here, so a `disconnectOnMain` still in the queue sees it and leaves
  // the connection alone.
  platform::onMainThread(this, &HttpMJPGVideoSource::connectOnMain);
}

void HttpMJPGVideoSource::connectOnMain() {
  std::string url;
  std::string id;
  {
    std::lock_guard lock(_mutex);
    // A disconnect called meanwhile from another thread is on its way.
    if (!_activated || _conn) return;
    url = ConnectionString().value_or("");
    id = _ID;
  }
  platform::log(id + " Connect with: " + platform::redactCredentials(url));
  // The connection gets only a weak reference to its delegate, so it does not keep this source
  // alive.
  auto self = std::static_pointer_cast<HttpMJPGVideoSource>(shared_from_this());
  auto connection = platform::UrlConnection::start(platform::UrlRequest(url),
                                                   std::weak_ptr<platform::UrlConnectionDelegate>(self));
  {
    std::lock_guard lock(_mutex);
    // This runs on the main thread, where the connection reports, so no callback can reach
    // `isCurrent` before `_conn` names the new connection.
    _conn = connection;
  }
  core::StreamSource::connect();
}

void HttpMJPGVideoSource::disconnect() {
  {
    std::lock_guard lock(_mutex);
    _activated = false;
  }
  platform::onMainThread(this, &HttpMJPGVideoSource::disconnectOnMain);
}

void HttpMJPGVideoSource::disconnectOnMain() {
  std::shared_ptr<platform::UrlConnection> connection;
  {
    std::lock_guard lock(_mutex);
    // A connect called meanwhile from another thread wins.
    if (_activated) return;
    connection = std::move(_conn);
  }
  // With no open connection, nothing is logged and the base class is not told.
  if (!connection) return;
  platform::log("Dicconnect from: " + platform::redactCredentials(ConnectionString().value_or("")));
  connection->cancel();
  core::StreamSource::disconnect();
}

void HttpMJPGVideoSource::fnReconnectWhileActivated() {
  std::shared_ptr<platform::UrlConnection> connection;
  {
    std::lock_guard lock(_mutex);
    if (!_activated) return;
    // Clearing `_conn` first lets the `connectOnMain` queued by `connect` pass its `_conn` test
    // and open a new connection.
    connection = std::move(_conn);
  }
  if (connection) connection->cancel();
  connect();
}

// --- URL connection callbacks ------------------------------------------------------

bool HttpMJPGVideoSource::isCurrent(const platform::UrlConnection& connection) const {
  std::lock_guard lock(_mutex);
  // Compared by address: once `_conn` is replaced or cleared, late callbacks of the old connection
  // are dropped.
  return _conn.get() == &connection;
}

void HttpMJPGVideoSource::connectionDidReceiveData(platform::UrlConnection& connection,
                                                   std::span<const uint8_t> data) {
  if (isCurrent(connection)) didReceiveData(data);
}

void HttpMJPGVideoSource::connectionDidReceiveResponse(platform::UrlConnection& connection,
                                                       const platform::HttpResponse& response) {
  if (isCurrent(connection)) didReceiveResponse(response);
}

void HttpMJPGVideoSource::connectionDidFinishLoading(platform::UrlConnection& connection) {
  if (isCurrent(connection)) didFinishLoading();
}

void HttpMJPGVideoSource::connectionDidFailWithError(platform::UrlConnection& connection,
                                                     const std::string& description) {
  if (isCurrent(connection)) didFailWithError(description);
}

void HttpMJPGVideoSource::connectionDidReceiveAuthenticationChallenge(
    platform::UrlConnection& connection, const platform::AuthenticationChallenge& challenge) {
  // A stale challenge is still answered, so the old connection is not left waiting for a reply.
  if (isCurrent(connection))
    didReceiveAuthenticationChallenge(challenge);
  else
    challenge.continueWithoutCredential();
}

// --- the steps ---------------------------------------------------------------------

void HttpMJPGVideoSource::didReceiveData(std::span<const uint8_t> data) {
  std::shared_ptr<platform::UrlConnection> overflowed;
  bool overflow = false;
  {
    std::lock_guard lock(_mutex);
    // Reset on every call, even an empty one, so `maxFailures` counts connection ends in a row
    // with no data between them.
    _errorCounter = 0;
    if (data.empty()) return;
    if (!_cachedData) _cachedData.emplace();
    // Written as a subtraction, which cannot overflow because the cache never exceeds
    // `kMaxCachedBytes`. With 16 MiB minus 10 bytes cached, 11 more bytes overflow, while 10 still
    // fit.
    if (data.size() > kMaxCachedBytes - _cachedData->size()) {
      // No picture is that large: the reply is not a picture stream.
      overflow = true;
      _cachedData.reset();
      // Taking `_conn` here makes the cancelled connection's later callbacks fail `isCurrent`.
      overflowed = std::move(_conn);
    } else {
      _cachedData->insert(_cachedData->end(), data.begin(), data.end());
    }
  }
  if (!overflow) return;
  platform::log(_ID + ": more than " + std::to_string(kMaxCachedBytes) + " bytes without a new part from " +
                platform::redactCredentials(ConnectionString().value_or("")));
  if (overflowed) overflowed->cancel();
  connectionEnded(true, kTooLarge);
}

void HttpMJPGVideoSource::didReceiveResponse(const platform::HttpResponse& response) {
  if (response.statusCode == 200) {
    std::optional<std::vector<uint8_t>> segment;
    {
      std::lock_guard lock(_mutex);
      segment = std::move(_cachedData);
      // A moved-from optional stays engaged, so it is reset here to make the next part start a new
      // buffer.
      _cachedData.reset();
    }
    // Nothing is handed on when no bytes came since the last hand-off, for example at a
    // connection's first response.
    if (segment) onSegmentReceived(*segment, &response);
    return;
  }
  // Other statuses are only remembered, and the cached bytes stay for the next status-200
  // response.
  if (auto phrase = reasonPhrase(response.statusCode)) {
    std::lock_guard lock(_mutex);
    _errorMessage = phrase;
  }
}

void HttpMJPGVideoSource::didFinishLoading() {
  connectionEnded(false, {});
}

void HttpMJPGVideoSource::didFailWithError(const std::string& description) {
  connectionEnded(true, description);
}

void HttpMJPGVideoSource::connectionEnded(bool failed, const std::string& description) {
  bool schedule = false;
  int32_t counter = 0;
  std::string text;
  {
    std::lock_guard lock(_mutex);
    _conn.reset();
    counter = ++_errorCounter;
    const int maxFailures =
        platform::Timing::current()->count("HttpMJPGVideoSource.maxFailures", kMaxFailures);
    // With the default of 200, the 199th end in a row still schedules a reconnect, and the 200th
    // does not.
    schedule = _activated && counter < maxFailures;
    text = failed ? description : _errorMessage.value_or("Connection Timeout.");
  }
  if (schedule) {
    if (failed)
      platform::log("Error: " + std::to_string(counter) + "\r\n" + description);
    else
      platform::log("Finish Reconnect: " + std::to_string(counter));
    std::weak_ptr<core::StreamSource> weak = weak_from_this();
    platform::mainQueue().after(
        platform::Timing::current()->delay("HttpMJPGVideoSource.reconnect", kReconnectDelay), [weak] {
          // The weak pointer lets a source released during the delay drop the reconnect.
          if (auto self = std::static_pointer_cast<HttpMJPGVideoSource>(weak.lock()))
            self->fnReconnectWhileActivated();
        });
  }
  // Reported on every end, whether or not a reconnect was scheduled.
  onSignalLosted(text);
}

void HttpMJPGVideoSource::didReceiveAuthenticationChallenge(
    const platform::AuthenticationChallenge& challenge) {
  std::optional<platform::Credential> fromUrl;
  {
    std::lock_guard lock(_mutex);
    // `_tryManualCred` is set once and never cleared here, so the URL's credentials are offered at
    // most once in the source's life.
    if (!_tryManualCred) {
      // Only the URL's own host and port get the credentials written in the URL.
      const auto url = HttpUrl::parse(ConnectionString().value_or(""));
      const auto& space = challenge.protectionSpace();
      if (url && sameHost(space.host, url->host) && space.port == url->port) {
        _tryManualCred = true;
        fromUrl = platform::Credential{url->user.value_or(""), url->password.value_or(""),
                                       platform::Credential::Persistence::ForSession};
      }
    }
  }
  if (fromUrl) {
    challenge.useCredential(*fromUrl);
  } else if (Delegate()) {
    onReceiveAuthenticationChallenge(challenge);
  } else {
    // Nobody to ask: the reply goes on as it is.
    challenge.continueWithoutCredential();
  }
}

// --- state -------------------------------------------------------------------------

int32_t HttpMJPGVideoSource::errorCounter() const {
  // These getters take the lock because the fields change on the main thread while tests may read
  // them from another.
  std::lock_guard lock(_mutex);
  return _errorCounter;
}

bool HttpMJPGVideoSource::activated() const {
  std::lock_guard lock(_mutex);
  return _activated;
}

bool HttpMJPGVideoSource::isConnectionOpen() const {
  std::lock_guard lock(_mutex);
  return _conn != nullptr;
}

size_t HttpMJPGVideoSource::cachedBytes() const {
  std::lock_guard lock(_mutex);
  return _cachedData ? _cachedData->size() : 0;
}

core::OptString HttpMJPGVideoSource::errorMessage() const {
  std::lock_guard lock(_mutex);
  return _errorMessage;
}

}  // namespace cameras
