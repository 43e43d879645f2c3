#pragma once
// Base of every stream source: one incoming stream of encoded pictures for a
// channel. Drivers override `connect`, `disconnect` (and `send`) and hand their
// results to the channel through `onSegmentReceived`, `onSignalLosted` and
// `onReceiveAuthenticationChallenge`, which they call on themselves.
//
// Threads: the delegate callbacks arrive on the thread the driver calls the
// `on...` operations on (as a rule the main thread; a recorder's frames may come
// from its socket thread). The delegate may be set and cleared from any thread.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>

#include "core/CodecTypes.h"
#include "core/Text.h"
#include "platform/AuthenticationChallenge.h"
#include "platform/HttpResponse.h"
#include "platform/Timing.h"

namespace core {

class StreamSource;

// Adopted by `Channel`. Every callback is required.
class StreamSourceDelegate {
 public:
  virtual ~StreamSourceDelegate() = default;
  virtual void streamSourceDidReceiveAuthenticationChallenge(const std::shared_ptr<StreamSource>& source,
                                                             const platform::AuthenticationChallenge& challenge) = 0;
  // `data` empty means no data; `response` may be none.
  virtual void streamSourceDidReceiveSegment(const std::shared_ptr<StreamSource>& source,
                                             std::span<const uint8_t> data,
                                             const platform::HttpResponse* response) = 0;
  virtual void streamSourceDidLostSignal(const std::shared_ptr<StreamSource>& source, const OptString& text) = 0;
};

class StreamSource : public std::enable_shared_from_this<StreamSource> {
 public:
  virtual ~StreamSource() = default;

  virtual void connect() {}
  virtual void disconnect() {}
  virtual void send(std::span<const uint8_t> data) { (void)data; }
  // Only a playback source takes a position; the others ignore it.
  virtual void seekTo(platform::TimePoint time) { (void)time; }
  // Stops a recorder's shared connection; the recorder sources override them.
  virtual void DisconnectRYXDuvo() {}
  virtual void DisconnectRYXAxo() {}

  void onSegmentReceived(std::span<const uint8_t> data, const platform::HttpResponse* response);
  void onSignalLosted(const OptString& text);
  void onReceiveAuthenticationChallenge(const platform::AuthenticationChallenge& challenge);

  StreamCodecType CodecType() const { return _codecType.load(); }
  void setCodecType(StreamCodecType type) { _codecType.store(type); }

  std::shared_ptr<StreamSourceDelegate> Delegate() const;
  void setDelegate(const std::shared_ptr<StreamSourceDelegate>& delegate);

  OptString ConnectionString() const;
  virtual void setConnectionString(const OptString& text);
  OptString UserString() const;
  virtual void setUserString(const OptString& text);
  OptString PasswordString() const;
  virtual void setPasswordString(const OptString& text);
  OptString ConfigString() const;
  virtual void setConfigString(const OptString& text);

 private:
  std::atomic<StreamCodecType> _codecType{StreamCodecType::Unset};
  mutable std::mutex _mutex;
  std::weak_ptr<StreamSourceDelegate> _delegate;
  OptString _connectionString;
  OptString _userString;
  OptString _passwordString;
  OptString _configString;
};

}  // namespace core
