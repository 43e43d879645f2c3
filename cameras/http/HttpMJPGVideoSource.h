#pragma once
// The stream source that reads a server-push HTTP stream (a
// multipart/x-mixed-replace reply, one picture per part) through the platform's
// asynchronous URL connection and hands each part to its channel as one segment,
// together with a response whose header fields ("Content-Type", "Local-Time")
// describe it.
//
// Segments: the bytes received since the last hand-off are handed on when the
// next status-200 response arrives (the start of the next part, or of the next
// connection), with that response. So the bytes of a plain reply stay until the
// next connection's first response.
//
// Lost signal: every end of a connection reports a text to the channel: the
// reason phrase of the last HTTP error status this source ever received (203,
// 204, 400 to 417, 500 to 505; never cleared), "Connection Timeout." when it has
// received none, or the failed connection's description.
//
// Reconnect: while active (from `connect` to `disconnect`) an ended or failed
// connection is opened again after "HttpMJPGVideoSource.reconnect" (10 s), as
// long as fewer than "HttpMJPGVideoSource.maxFailures" (200) connections have
// ended since the last bytes arrived. A reconnect already scheduled is not
// withdrawn by `disconnect`: if the source is active again when it fires, it
// replaces the connection open then.
//
// Credentials: the first challenge of the source's life whose host and port are
// the URL's is answered with the user name and password written inside the URL
// (empty texts when it has none), kept by the platform until the program ends;
// every other challenge goes to the channel. `UserString` and `PasswordString`
// are not read.
//
// Bounds: the bytes collected for one segment stop at `kMaxCachedBytes` (16 MiB,
// the largest picture): a reply that grows past it without a new part is ended
// as a failed connection (and the bytes are dropped), so the normal reconnect
// follows. The URL connection bounds the heads and parts of a multipart reply.
//
// Threads: the URL connection is started, cancelled and reports on the main
// thread. `connect` and `disconnect` may be called from any thread (the
// channel's state computation): the active flag changes at once, the connection
// is opened or cancelled on the main queue. Segments, lost signals and
// challenges reach the channel on the main thread; the reconnect runs there.
// The source may be released on any thread: its connection is cancelled, which
// the URL connection carries out on its own thread.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/StreamSource.h"
#include "core/Text.h"
#include "platform/UrlConnection.h"

namespace cameras {

class HttpMJPGVideoSource : public core::StreamSource, public platform::UrlConnectionDelegate {
 public:
  static constexpr int kMaxFailures = 200;
  static constexpr size_t kMaxCachedBytes = 16u << 20;

  HttpMJPGVideoSource() = default;
  ~HttpMJPGVideoSource() override;
  void init();

  void connect() override;
  void disconnect() override;
  void fnReconnectWhileActivated();

  // UrlConnectionDelegate (callbacks of any other connection than the open one
  // are ignored).
  void connectionDidReceiveData(platform::UrlConnection& connection, std::span<const uint8_t> data) override;
  void connectionDidReceiveResponse(platform::UrlConnection& connection,
                                    const platform::HttpResponse& response) override;
  void connectionDidFinishLoading(platform::UrlConnection& connection) override;
  void connectionDidFailWithError(platform::UrlConnection& connection,
                                  const std::string& description) override;
  void connectionDidReceiveAuthenticationChallenge(
      platform::UrlConnection& connection, const platform::AuthenticationChallenge& challenge) override;

  // The same steps without a connection, for tests and the fuzz target.
  void didReceiveData(std::span<const uint8_t> data);
  void didReceiveResponse(const platform::HttpResponse& response);
  void didFinishLoading();
  void didFailWithError(const std::string& description);
  void didReceiveAuthenticationChallenge(const platform::AuthenticationChallenge& challenge);

  // The reason phrase of a status in the table, or none.
  static core::OptString reasonPhrase(int status);

  // State, for tests.
  const std::string& ID() const { return _ID; }
  int32_t errorCounter() const;
  bool activated() const;
  bool isConnectionOpen() const;
  size_t cachedBytes() const;
  core::OptString errorMessage() const;

 private:
  void connectOnMain();
  void disconnectOnMain();
  bool isCurrent(const platform::UrlConnection& connection) const;
  // An ended connection: count it, schedule the reconnect when allowed.
  void connectionEnded(bool failed, const std::string& description);

  mutable std::mutex _mutex;
  std::optional<std::vector<uint8_t>> _cachedData;
  std::shared_ptr<platform::UrlConnection> _conn;
  int32_t _errorCounter = 0;
  bool _activated = true;
  bool _tryManualCred = false;
  core::OptString _errorMessage;
  std::string _ID;
};

}  // namespace cameras
