#pragma once
// The stream source that reads a camera's server-push picture stream through
// one `MyHttpClient` at a time, hands every picture to its channel (without a
// response, so the channel decodes it as JPEG) and opens the stream again after
// it ends.
//
// `connect` makes and starts a client for `ConnectionString` when there is none
// (credentials: `UserString` and `PasswordString`, empty texts when absent, so a
// source without them still sends "Basic" of ":"; time-out 30 s); `disconnect`
// stops and drops it. Every reported disconnection drops the client, counts one
// failure over the source's whole life (never reset), schedules a reconnect
// after "HttpVideoStreamSource.reconnect" (10 s) while the source is active and
// fewer than "HttpVideoStreamSource.maxFailures" (200) disconnections have
// happened, and reports the lost signal "Connection Timeout." (a camera silent
// for 30 s ends the connection the same way). An error that stopped the client
// (a status other than 200: "401 Unauthorized"; a head without end: "Unknown
// Error!"; a host that cannot be connected to) is handled the same way, with
// the error's text as the lost signal.
//
// Threads: the client lives on the main thread. `connect` and `disconnect` may
// be called from any thread (the channel's state computation): the active flag
// changes at once, the client is made or stopped on the main queue. Pictures,
// the lost-signal report and the reconnect run on the main thread, so the
// channel gets `streamSourceDidReceiveSegment` and `streamSourceDidLostSignal`
// there. The source may be released on any thread: a client still held is then
// stopped and dropped on the main thread.
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>

#include "cameras/http/MyHttpClient.h"
#include "core/StreamSource.h"
#include "platform/Timing.h"

namespace cameras {

class HttpVideoStreamSource : public core::StreamSource, public MyHttpClientDelegate {
 public:
  static constexpr int kMaxFailures = 200;

  HttpVideoStreamSource() = default;
  ~HttpVideoStreamSource() override;
  void init();

  void connect() override;
  void disconnect() override;
  void fnReconnectWhileActivated();
  void connectionDidDisconnect(const std::shared_ptr<MyHttpClient>& client,
                               const std::string& text = "Connection Timeout.");

  // MyHttpClientDelegate
  void myHttpClientDidReceiveData(const std::shared_ptr<MyHttpClient>& client, std::span<const uint8_t> data,
                                  const platform::HttpResponse* info) override;
  void myHttpClientDidReceiveError(const std::shared_ptr<MyHttpClient>& client,
                                   const MyHttpClientError& error) override;
  void myHttpClientDidDisconnect(const std::shared_ptr<MyHttpClient>& client,
                                 const MyHttpClientError& error) override;

  // State, for tests.
  std::shared_ptr<MyHttpClient> httpClient() const;
  int32_t errorCounter() const;
  bool activated() const;

 private:
  void connectOnMain();
  void disconnectOnMain();

  mutable std::mutex _mutex;
  std::shared_ptr<MyHttpClient> myHttpClient;
  int32_t _errorCounter = 0;
  std::string _currentCredentialUser;
  std::string _currentCredentialPassword;
  bool _activated = true;
};

}  // namespace cameras
