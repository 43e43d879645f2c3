#pragma once
// Reads a camera's server-push picture stream (a multipart reply, one JPEG
// picture per part) over a raw TCP connection: writes an HTTP/1.0 GET by hand,
// checks the status line and cuts the reply into pictures by each part's
// "content-length" (see MyHttpClientParser for the cutting and its bounds).
//
// The request, in two writes: "GET <path>[?<query>] HTTP/1.0", then "Host",
// "User-Agent: MyHttpClient 1.0", "Authorization: Basic ..." (only when both
// user name and password are set; empty texts count as set), "Connection:
// keep-alive", and the empty line followed by one more "\r\n".
//
// Life: `start` connects (stopping a running socket first); `stop` silences and
// closes the socket without any delegate call. When the socket disconnects
// (refused, timed out, closed by the camera, or ended after a bad part) the
// client stops and reports `myHttpClientDidDisconnect` with "Disconnected". A
// status other than 200 and a reply head without end stop the client, then
// report the error only (no disconnection report). Reads that time out are
// extended until the camera has sent nothing for "MyHttpClient.streamSilence"
// (30 s, counted from the last byte received); then the connection ends as a
// disconnection.
// The time-out is given in production units; the socket scales it through the
// timing names "socket.connect", "socket.read" and "socket.write".
//
// Threads: a client is made, started, stopped and dropped on the main thread
// (it owns an asynchronous socket); every delegate callback arrives there,
// through the socket's event loop. A delegate may stop or drop the client
// inside any callback: the client keeps itself alive until that callback has
// returned, and no picture follows a `stop`.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "cameras/http/HttpUrl.h"
#include "cameras/http/MyHttpClientParser.h"
#include "core/Text.h"
#include "platform/AsyncSocket.h"
#include "platform/HttpResponse.h"
#include "platform/StreamSilence.h"
#include "platform/Timing.h"

namespace cameras {

class MyHttpClient;

// The client's error objects.
struct MyHttpClientError {
  std::string domain = "NSCocoaErrorDomain";
  int32_t code = 0;
  std::string localizedDescription;
  std::optional<std::string> localizedRecoverySuggestion;

  // The status line names a status other than 200.
  static MyHttpClientError unauthorized() {
    return {"NSCocoaErrorDomain", 0, "401 Unauthorized",
            "Input correct combination of Username and password."};
  }
  // The reply head has not ended within 1 MiB, or a part broke the bounds.
  static MyHttpClientError unknown() { return {"NSCocoaErrorDomain", 3, "Unknown Error!", std::nullopt}; }
  // The socket has disconnected.
  static MyHttpClientError disconnected() {
    return {"NSCocoaErrorDomain", 0, "Disconnected", "Network loss."};
  }
  // The connection could not even begin (no host); the socket's own reason.
  static MyHttpClientError cannotConnect(const std::string& reason) {
    return {"NSCocoaErrorDomain", 0, reason, std::nullopt};
  }
};

// Every callback is required; all arrive on the main thread.
class MyHttpClientDelegate {
 public:
  virtual ~MyHttpClientDelegate() = default;
  // One complete picture; `info` is always none. The bytes live in a buffer the
  // client reuses: they are valid only during the call.
  virtual void myHttpClientDidReceiveData(const std::shared_ptr<MyHttpClient>& client,
                                          std::span<const uint8_t> data,
                                          const platform::HttpResponse* info) = 0;
  virtual void myHttpClientDidReceiveError(const std::shared_ptr<MyHttpClient>& client,
                                           const MyHttpClientError& error) = 0;
  virtual void myHttpClientDidDisconnect(const std::shared_ptr<MyHttpClient>& client,
                                         const MyHttpClientError& error) = 0;
};

class MyHttpClient : public platform::AsyncSocketDelegate, public std::enable_shared_from_this<MyHttpClient> {
 public:
  // `url`: "http://host[:port]/path[?query]" (port 80 when none is named; a
  // user part in it is ignored: the credentials are `userName` and `password`).
  // A text that is no such URL leaves the host empty, so `start` cannot begin.
  MyHttpClient(const std::string& url, std::weak_ptr<MyHttpClientDelegate> delegate,
               platform::Duration timeout);
  ~MyHttpClient() override;
  MyHttpClient(const MyHttpClient&) = delete;
  MyHttpClient& operator=(const MyHttpClient&) = delete;

  void start();
  void stop();
  void doGet();

  const core::OptString& userName() const { return _userName; }
  void setUserName(const core::OptString& user) { _userName = user; }
  const core::OptString& password() const { return _password; }
  void setPassword(const core::OptString& password) { _password = password; }
  const std::string& host() const { return _host; }
  const std::string& path() const { return _path; }
  uint16_t port() const { return _port; }
  bool isStopped() const { return _isStopped; }
  // Whether a socket is held (started and not stopped).
  bool isRunning() const { return socket != nullptr; }

  // The two writes of the request, as `doGet` sends them.
  std::string requestLine() const;
  std::string requestFields() const;

  // AsyncSocketDelegate
  void didConnect(platform::AsyncSocket& socket, const std::string& host, uint16_t port) override;
  void willDisconnectWithError(platform::AsyncSocket& socket, const std::string& error) override;
  void didDisconnect(platform::AsyncSocket& socket) override;
  void didRead(platform::AsyncSocket& socket, std::span<const uint8_t> data, long tag) override;
  void didWrite(platform::AsyncSocket& socket, long tag) override;
  platform::Duration shouldTimeoutRead(platform::AsyncSocket& socket, long tag, platform::Duration elapsed,
                                       size_t bytesDone) override;

 private:
  void follow(const MyHttpClientParser::Step& step);
  void reportError(const MyHttpClientError& error);

  MyHttpClientParser _parser;
  std::weak_ptr<MyHttpClientDelegate> _delegate;
  platform::Duration _timeout;
  std::unique_ptr<platform::AsyncSocket> socket;
  std::optional<HttpUrl> _url;
  core::OptString _userName;
  core::OptString _password;
  std::string _host;
  std::string _path;  // the request target: path and query
  uint16_t _port = 80;
  bool _isStopped = true;
  std::string _logName;  // the URL with its credentials replaced, for log lines
  platform::StreamSilence _silence{"MyHttpClient.streamSilence", std::chrono::seconds(30)};
};

}  // namespace cameras
