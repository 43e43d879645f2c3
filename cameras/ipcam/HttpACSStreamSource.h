#pragma once
// The stream source of a camera's signed H.264 stream: it owns one
// `NSACSStreamConnection` at a time, hands every video packet to its channel
// as one segment (with a status-200 response that carries no header fields, so
// the channel decodes by the codec type, 4: H.264) and opens the stream again
// after it ends.
//
// `connect` sets `NeedReconnect` and, when no connection exists, makes one for
// `ConnectionString` with `needAESLogin`, `ConfigString`, `UserString` and
// `PasswordString`, and starts it. `disconnect` clears `NeedReconnect` and
// cancels the connection.
//
// Reconnect: while `NeedReconnect` is set, every end of the connection (the
// camera closed it, or it failed) counts one; below
// "HttpACSStreamSource.maxFailures" (200) the connection is dropped and
// `connect` runs again after "HttpACSStreamSource.reconnect" (1 s), even if a
// `disconnect` came in between; at the 200th the count starts again from zero,
// nothing is scheduled and the ended connection is kept, so the source stays
// silent until its channel disconnects and connects it again. The only lost
// signal the source reports is a failed login ("Login failed.").
//
// Threads: the connection lives on the main thread. `connect` and `disconnect`
// may be called from any thread (the channel's state computation): the flag
// changes at once, the connection is made or cancelled on the main queue.
// Segments reach the channel on the main thread; the reconnect runs there.
// The source may be released on any thread: a connection still held is then
// cancelled and dropped on the main thread.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "cameras/ipcam/NSACSStreamConnection.h"
#include "core/StreamSource.h"

namespace cameras {

class HttpACSStreamSource : public core::StreamSource, public NSACSStreamConnectionDelegate {
 public:
  static constexpr int kMaxFailures = 200;
  // Room reserved for one frame.
  static constexpr size_t kFrameReserve = 1u << 20;

  HttpACSStreamSource() = default;
  ~HttpACSStreamSource() override;
  void init();

  void connect() override;
  void disconnect() override;

  bool needAESLogin() const;
  void setNeedAESLogin(bool value);

  // NSACSStreamConnectionDelegate (reports of any other connection than the
  // current one are ignored).
  void connectionDidReceiveData(NSACSStreamConnection& connection, std::span<const uint8_t> data) override;
  void connectionDidReceiveResponse(NSACSStreamConnection& connection,
                                    const platform::HttpResponse& response) override;
  void connectionDidFinishLoading(NSACSStreamConnection& connection) override;
  void connectionDidFailWithError(NSACSStreamConnection& connection, const std::string& error) override;

  // State, for tests.
  std::shared_ptr<NSACSStreamConnection> connection() const;
  int32_t errorCounter() const;
  bool NeedReconnect() const;

 private:
  void connectOnMain();
  void disconnectOnMain();
  bool isCurrent(const NSACSStreamConnection& connection) const;
  void connectionEnded(NSACSStreamConnection& connection, const std::optional<std::string>& error);

  mutable std::mutex _mutex;
  std::optional<std::vector<uint8_t>> _cachedData;
  std::shared_ptr<NSACSStreamConnection> _conn;
  int32_t _errorCounter = 0;
  bool _NeedReconnect = false;
  bool _needAESLogin = false;
};

}  // namespace cameras
