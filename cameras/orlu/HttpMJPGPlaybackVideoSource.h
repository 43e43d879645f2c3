#pragma once
// The playback source of an Orlu channel: recorded video through the playback
// connection (`NSStreamConnection`), each part handed to the channel as one
// segment with its header fields ("Content-Type", "Local-Time"). A seek also
// fetches a still picture of the sought time at once, on a thread of its own.
//
// Position: the time to play from is "now" at first, then each `seekTo`, then
// the "Local-Time" of every received part, so a new connection goes on where
// the last one stopped.
//
// Reconnect: while active (from `connect` to `disconnect`) a connection that
// ends is replaced after "HttpMJPGPlaybackVideoSource.reconnect" (1 s); the
// "HttpMJPGPlaybackVideoSource.maxFailures"-th (200th) end in a row schedules
// nothing and counting starts again. No lost-signal text is reported.
//
// Seek-time picture: the URL template `SnapshotConnectionString` with "[time]"
// replaced by the milliseconds since 1970; one fetch at a time (later requests
// meanwhile are dropped), time-out "HttpMJPGPlaybackVideoSource.snapshot" (5 s);
// a 200 reply with data is handed on with "Local-Time" set to that time.
//
// Threads: `connect`, `disconnect`, `seekTo` and `send` may be called from any
// thread; the connection is made, used, reports and is released on the main
// thread, and the parts reach the channel there. The seek-time picture reaches
// the channel on its own thread. The source may be released on any thread (a
// tile's channel on the GUI thread, the seek-time picture's thread): a
// connection still open is then cancelled and dropped on the main thread.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "cameras/orlu/NSStreamConnection.h"
#include "core/StreamSource.h"
#include "core/Text.h"

namespace cameras {

class HttpMJPGPlaybackVideoSource : public core::StreamSource, public NSStreamConnectionDelegate {
 public:
  static constexpr int kMaxFailures = 200;

  // The open connection is cancelled and dropped on the main thread.
  ~HttpMJPGPlaybackVideoSource() override;
  void init();

  void connect() override;
  void disconnect() override;
  void send(std::span<const uint8_t> data) override;
  void seekTo(platform::TimePoint time) override;
  // Fetches the picture at `time` and hands it on (on the calling thread).
  void snapshot(platform::TimePoint time);

  // NSStreamConnectionDelegate (callbacks of any other connection than the open one are ignored).
  void connectionDidReceiveResponse(NSStreamConnection& connection,
                                    const platform::HttpResponse& response) override;
  void connectionDidReceiveData(NSStreamConnection& connection, std::span<const uint8_t> data) override;
  void connectionDidFinishLoading(NSStreamConnection& connection) override;
  void connectionDidFailWithError(NSStreamConnection& connection, const std::string& error) override;

  core::OptString SnapshotConnectionString() const;
  void setSnapshotConnectionString(const core::OptString& text);

  // State, for tests.
  platform::TimePoint lastSeekTime() const;
  int32_t errorCounter() const;
  bool NeedReconnect() const { return _needReconnect.load(); }
  std::shared_ptr<NSStreamConnection> connection() const;

 private:
  void connectOnMain();
  void connectionEnded(NSStreamConnection& connection, bool failed, const std::string& error);

  mutable std::recursive_mutex _mutex;
  std::optional<std::vector<uint8_t>> _cachedData;
  std::shared_ptr<NSStreamConnection> _conn;
  int32_t _errorCounter = 0;
  platform::TimePoint _lastSeekTime;
  std::atomic<bool> _needReconnect{false};

  mutable std::mutex _snapshotMutex;
  bool _snapshotCapturing = false;
  core::OptString _snapshotConnectionString;
};

}  // namespace cameras
