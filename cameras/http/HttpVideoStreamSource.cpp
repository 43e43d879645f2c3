/*
 * Keeps at most one `MyHttpClient` for the source and opens the stream again after it ends. The
 * public `connect` and `disconnect` only set `_activated` under the mutex and post the real work
 * to the main thread. There `connectOnMain` and `disconnectOnMain` read the flag again, so the
 * call made last wins, whichever thread made it. Client reports end in `connectionDidDisconnect`,
 * which drops the reporting client, counts a failure and may schedule `fnReconnectWhileActivated`
 * to stop any client and connect again.
 */
#include "cameras/http/HttpVideoStreamSource.h"

#include "platform/Dispatch.h"
#include "platform/ReleaseOnMainThread.h"

namespace cameras {
namespace {

using namespace std::chrono_literals;

constexpr platform::Duration kClientTimeout = 30s;
constexpr platform::Duration kReconnectDelay = 10s;

}  // namespace

HttpVideoStreamSource::~HttpVideoStreamSource() {
  // The client's socket belongs to the main thread: stop and drop it there.
  platform::releaseOnMainThread(std::move(myHttpClient), &MyHttpClient::stop);
}

void HttpVideoStreamSource::init() {
  // Arms the source again: it becomes active and the failure count returns to zero, so up to the
  // failure limit of reconnections can be scheduled anew.
  std::lock_guard lock(_mutex);
  _activated = true;
  _errorCounter = 0;
}

void HttpVideoStreamSource::connect() {
  {
    std::lock_guard lock(_mutex);
    _activated = true;
  }
  // The flag is set before posting. If a `disconnect` clears it before this runs, `connectOnMain`
  // returns without making a client.
  platform::onMainThread(this, &HttpVideoStreamSource::connectOnMain);
}

void HttpVideoStreamSource::connectOnMain() {
  std::shared_ptr<MyHttpClient> client;
  {
    std::lock_guard lock(_mutex);
    // A disconnect called meanwhile from another thread is on its way.
    if (!_activated || myHttpClient) return;
    // The credentials are read when the client is made, so a change to them takes effect at the
    // next connection.
    _currentCredentialUser = UserString().value_or("");
    _currentCredentialPassword = PasswordString().value_or("");
    // The client gets only a weak pointer to the source, so it does not keep the source alive, and
    // its reports go nowhere once the source is gone.
    auto self = std::static_pointer_cast<HttpVideoStreamSource>(shared_from_this());
    client = std::make_shared<MyHttpClient>(ConnectionString().value_or(""),
                                            std::weak_ptr<MyHttpClientDelegate>(self), kClientTimeout);
    client->setUserName(_currentCredentialUser);
    client->setPassword(_currentCredentialPassword);
    myHttpClient = client;
  }
  // `start` runs outside the lock. A failed connection reports synchronously through
  // `myHttpClientDidReceiveError` into `connectionDidDisconnect`, which takes the same
  // non-recursive mutex.
  client->start();
  core::StreamSource::connect();
}

void HttpVideoStreamSource::disconnect() {
  {
    std::lock_guard lock(_mutex);
    _activated = false;
  }
  platform::onMainThread(this, &HttpVideoStreamSource::disconnectOnMain);
}

void HttpVideoStreamSource::disconnectOnMain() {
  std::shared_ptr<MyHttpClient> client;
  {
    std::lock_guard lock(_mutex);
    // A connect called meanwhile from another thread wins.
    if (_activated) return;
    // The client is taken out under the lock and stopped after it, so no socket work happens while
    // the mutex is held.
    client = std::move(myHttpClient);
  }
  if (!client) return;
  client->stop();
  core::StreamSource::disconnect();
}

void HttpVideoStreamSource::fnReconnectWhileActivated() {
  std::shared_ptr<MyHttpClient> client;
  {
    std::lock_guard lock(_mutex);
    // A reconnect timer that fires after `disconnect` does nothing.
    if (!_activated) return;
    client = std::move(myHttpClient);
  }
  // The old client must be gone before `connect`, because `connectOnMain` makes no new client
  // while one is held.
  if (client) client->stop();
  connect();
}

void HttpVideoStreamSource::connectionDidDisconnect(const std::shared_ptr<MyHttpClient>& client,
                                                    const std::string& text) {
  // `dropped` keeps the removed client alive until this method returns, so it is released outside
  // the lock.
  std::shared_ptr<MyHttpClient> dropped;
  bool schedule = false;
  {
    std::lock_guard lock(_mutex);
    // Only the current client is dropped. A report from a client that was already replaced still
    // counts a failure but leaves the newer client in place.
    if (client && myHttpClient == client) dropped = std::move(myHttpClient);
    ++_errorCounter;
    const int maxFailures =
        platform::Timing::current()->count("HttpVideoStreamSource.maxFailures", kMaxFailures);
    // The limit is looked up by timing name, with `kMaxFailures` as the default. With 200,
    // failures 1 to 199 schedule a reconnect and the 200th does not; only `init` sets the count
    // back to zero.
    schedule = _activated && _errorCounter < maxFailures;
  }
  if (schedule) {
    // The delayed task holds only a weak pointer, so it does not keep a released source alive; it
    // then finds nothing and does nothing.
    std::weak_ptr<core::StreamSource> weak = weak_from_this();
    platform::mainQueue().after(
        platform::Timing::current()->delay("HttpVideoStreamSource.reconnect", kReconnectDelay), [weak] {
          if (auto self = std::static_pointer_cast<HttpVideoStreamSource>(weak.lock()))
            self->fnReconnectWhileActivated();
        });
  }
  // The lost signal is reported on every call, whether or not a reconnect was scheduled.
  onSignalLosted(text);
}

// --- client callbacks ----------------------------------------------------------------

void HttpVideoStreamSource::myHttpClientDidReceiveData(const std::shared_ptr<MyHttpClient>&,
                                                       std::span<const uint8_t> data,
                                                       const platform::HttpResponse*) {
  // The null response makes the channel treat the bytes as a JPEG picture; the span is valid only
  // during this call.
  onSegmentReceived(data, nullptr);
}

void HttpVideoStreamSource::myHttpClientDidReceiveError(const std::shared_ptr<MyHttpClient>& client,
                                                        const MyHttpClientError& error) {
  // A client that has stopped (refused, a head without end, no host) ends like a
  // lost connection, with its own text; one still running reports its end itself.
  if (client && client->isRunning()) return;
  connectionDidDisconnect(client, error.localizedDescription);
}

void HttpVideoStreamSource::myHttpClientDidDisconnect(const std::shared_ptr<MyHttpClient>& client,
                                                      const MyHttpClientError&) {
  // With no text given, the lost signal is the default "Connection Timeout.".
  connectionDidDisconnect(client);
}

// --- state -------------------------------------------------------------------------

std::shared_ptr<MyHttpClient> HttpVideoStreamSource::httpClient() const {
  // The accessors lock the mutex because connect and disconnect change these fields from other
  // threads.
  std::lock_guard lock(_mutex);
  return myHttpClient;
}

int32_t HttpVideoStreamSource::errorCounter() const {
  std::lock_guard lock(_mutex);
  return _errorCounter;
}

bool HttpVideoStreamSource::activated() const {
  std::lock_guard lock(_mutex);
  return _activated;
}

}  // namespace cameras
