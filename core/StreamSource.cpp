/*
 * Forwards a source's events to its delegate and holds the source's connection texts, each read
 * and written under one mutex.
 */
#include "core/StreamSource.h"

namespace core {

void StreamSource::onSegmentReceived(std::span<const uint8_t> data, const platform::HttpResponse* response) {
  // The delegate is taken as a strong reference under the mutex and called after the lock is
  // released, so a callback may change the delegate. Once the delegate is gone, events are
  // dropped. shared_from_this needs the source owned by a shared_ptr.
  if (auto delegate = Delegate()) delegate->streamSourceDidReceiveSegment(shared_from_this(), data, response);
}

void StreamSource::onSignalLosted(const OptString& text) {
  if (auto delegate = Delegate()) delegate->streamSourceDidLostSignal(shared_from_this(), text);
}

void StreamSource::onReceiveAuthenticationChallenge(const platform::AuthenticationChallenge& challenge) {
  if (auto delegate = Delegate()) delegate->streamSourceDidReceiveAuthenticationChallenge(shared_from_this(), challenge);
}

std::shared_ptr<StreamSourceDelegate> StreamSource::Delegate() const {
  std::lock_guard lock(_mutex);
  return _delegate.lock();
}

void StreamSource::setDelegate(const std::shared_ptr<StreamSourceDelegate>& delegate) {
  std::lock_guard lock(_mutex);
  _delegate = delegate;
}

// Each text getter returns a copy made under the mutex.
#define STREAM_SOURCE_TEXT(Getter, Setter, field)   \
  OptString StreamSource::Getter() const {          \
    std::lock_guard lock(_mutex);                   \
    return field;                                   \
  }                                                 \
  void StreamSource::Setter(const OptString& text) { \
    std::lock_guard lock(_mutex);                   \
    field = text;                                   \
  }

STREAM_SOURCE_TEXT(ConnectionString, setConnectionString, _connectionString)
STREAM_SOURCE_TEXT(UserString, setUserString, _userString)
STREAM_SOURCE_TEXT(PasswordString, setPasswordString, _passwordString)
STREAM_SOURCE_TEXT(ConfigString, setConfigString, _configString)

#undef STREAM_SOURCE_TEXT

}  // namespace core
