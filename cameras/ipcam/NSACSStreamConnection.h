#pragma once
// The connection of a camera's signed H.264 stream. It looks like a URL
// connection to its delegate, but writes an HTTP/1.0 request by hand on an
// asynchronous TCP socket and cuts the reply into packets (`ACSPacket`).
//
// Exchange, once the socket has connected to address A and port P:
// - Without `needAESLogin`: the media request "GET <path>?<query> HTTP/1.0"
//   with "Host", "Authorization: Basic" (user ":" password), "Cache-Control:
//   no-cache", "Connection: keep-alive", "Pragma: no-cache", "User-Agent:
//   Parvane+/1.0" and the empty line.
// - With `needAESLogin`: first the challenge login over HTTP (blocking requests,
//   "HttpACSStreamSource.request", 30 s each): the challenge request
//   "/common/authentication.cgi?act=request&username=..." answers Challenge,
//   Cookie and PublicKey; the private key is hmac_md5(Challenge, PublicKey +
//   password) and the login password hmac_md5(Challenge, private key); the
//   login request carries it and must be answered "LoginResult=success". Then
//   the setting commands of the configuration text (at most two, joined by "|";
//   each a full URL that must name the camera's own host and port, or it is not
//   sent), each signed with "&sid=...&ts=...", where ts is the present time in
//   whole seconds followed by "000" and sid = hmac_md5(ts + the URL's path,
//   private key); then the media request, signed the same way over the stream
//   path, with "Cookie: LANG=en_us; Cur_PvKey=<private key>; uid=<cookie>". A
//   login that fails (no reply, no PublicKey, another LoginResult, or a cookie
//   that is not a plain identifier) sends nothing more and ends the connection
//   as a failure with "Login failed." (`loginFailed` then answers true), so its
//   owner can say so and try again.
// - The reply: a response head (consumed, not examined), then packets. Each
//   video packet reaches the delegate as `connectionDidReceiveData` followed by
//   `connectionDidReceiveResponse` (status 200, the request URL, no fields).
// - With `needAESLogin`, when a packet completes more than
//   "HttpACSStreamSource.keepAliveInterval" (120 s, measured with the injectable
//   clock) after the media request or the last keep-alive, the signed
//   keep-alive "/config/keepalive.cgi?sid=...&ts=..." is sent (blocking).
// - Reads wait 5 s ("socket.read"): a silent camera ends the connection.
//
// End: when the socket closes, the delegate hears `connectionDidFailWithError`
// (connect failure, time-out, error, or a packet that broke the bounds or had
// an unknown type) or `connectionDidFinishLoading` (the camera closed). After
// `cancel` nothing more is reported.
//
// Secrets: the password and the keys are never logged; the user name is
// percent-encoded in the login queries.
//
// Threads: made, started, cancelled and dropped on the main thread (it owns a
// socket); every delegate call arrives there. The login and setting requests
// (each up to 30 s) run on the global queue once the socket is connected; the
// stream request, or the login failure, follows on the main thread unless the
// connection was cancelled or closed meanwhile. The keep-alive request is sent
// from the global queue. The delegate may cancel or drop the connection inside
// any callback.
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "cameras/parsers/ByteBuffer.h"
#include "cameras/parsers/PlaybackCommand.h"
#include "core/Text.h"
#include "platform/AsyncSocket.h"
#include "platform/HttpResponse.h"
#include "platform/UrlRequest.h"

namespace cameras {

class NSACSStreamConnection;

// HMAC-MD5 of the message's UTF-8 bytes keyed with the key's (each up to its
// first zero byte), as 32 upper-case hexadecimal characters.
std::string hmac_md5(std::string_view message, std::string_view key);

// Every callback on the main thread. The first two are always sent.
class NSACSStreamConnectionDelegate {
 public:
  virtual ~NSACSStreamConnectionDelegate() = default;
  virtual void connectionDidReceiveData(NSACSStreamConnection& connection, std::span<const uint8_t> data) = 0;
  virtual void connectionDidReceiveResponse(NSACSStreamConnection& connection,
                                            const platform::HttpResponse& response) = 0;
  virtual void connectionDidFinishLoading(NSACSStreamConnection& connection) { (void)connection; }
  virtual void connectionDidFailWithError(NSACSStreamConnection& connection, const std::string& error) {
    (void)connection, (void)error;
  }
};

class NSACSStreamConnection : public platform::AsyncSocketDelegate,
                              public PlaybackCommandDelegate,
                              public std::enable_shared_from_this<NSACSStreamConnection> {
 public:
  static constexpr long kMediaRequestTag = 1000;
  static constexpr long kReadTag = 1001;
  // The keep-alive interval, in production seconds.
  static constexpr double kKeepAliveSeconds = 120;
  // The connect time-out, in production seconds.
  static constexpr double kConnectSeconds = 60;

  // The request holds the stream URL; the delegate is held weakly.
  NSACSStreamConnection(platform::UrlRequest request, std::weak_ptr<NSACSStreamConnectionDelegate> delegate);
  ~NSACSStreamConnection() override;

  static std::shared_ptr<NSACSStreamConnection> connectionWithRequestDelegate(
      platform::UrlRequest request, std::weak_ptr<NSACSStreamConnectionDelegate> delegate);
  static std::shared_ptr<NSACSStreamConnection> connectionWithRequestUser(
      platform::UrlRequest request, core::OptString user, core::OptString password,
      std::weak_ptr<NSACSStreamConnectionDelegate> delegate);

  // Connects to the request URL's host and port (80 when it names none),
  // unless a socket exists already; a connect that has not succeeded within
  // "HttpACSStreamSource.connect" fails the connection. A URL that cannot
  // be used fails the connection on a later turn of the main queue.
  void start();
  // Silences and closes the socket; nothing more is reported.
  void cancel();

  const platform::UrlRequest& originalRequest() const { return _originalRequest; }
  const platform::UrlRequest& currentRequest() const { return _originalRequest; }
  bool Connected() const;

  bool needAESLogin() const { return _needAESLogin; }
  void setNeedAESLogin(bool value) { _needAESLogin = value; }
  const core::OptString& ConfigString() const { return _configString; }
  void setConfigString(core::OptString value) { _configString = std::move(value); }
  const core::OptString& UserString() const { return _userString; }
  void setUserString(core::OptString value) { _userString = std::move(value); }
  const core::OptString& PasswordString() const { return _passwordString; }
  void setPasswordString(core::OptString value) { _passwordString = std::move(value); }

  // Steps of the exchange (see above).
  // The challenge request to A:P; the reply bytes, or none without a reply.
  std::optional<std::string> sendRequestAuth2(const std::string& host, int port);
  // The login request; the reply bytes, or none.
  std::optional<std::string> sendLoginAuth2(const std::string& host, int port, const std::string& passKey,
                                            const std::string& cookie, const std::string& pvKey);
  // The text after the first "=" of the first "\r\n"-separated line whose text
  // before that "=" equals the key, letter case ignored; none when no line does.
  static std::optional<std::string> getDataInKey(std::string_view data, std::string_view key);
  // One setting command (a full URL); false when it was not sent.
  bool sendConfigCommand(const std::string& command);
  // Writes the media request on the socket.
  void sendRequestMedia(platform::AsyncSocket& socket, const std::string& host, int port);
  void sendRequestKeepAlive(const std::string& host, int port);

  // The timestamp text of a signed request: the present in whole seconds since
  // 1970 followed by "000".
  static std::string timestamp();

  // AsyncSocketDelegate
  void didConnect(platform::AsyncSocket& socket, const std::string& host, uint16_t port) override;
  void willDisconnectWithError(platform::AsyncSocket& socket, const std::string& error) override;
  void didDisconnect(platform::AsyncSocket& socket) override;
  void didRead(platform::AsyncSocket& socket, std::span<const uint8_t> data, long tag) override;
  void didWrite(platform::AsyncSocket& socket, long tag) override;

  // PlaybackCommandDelegate (from the packet parsers)
  void onReceiveData(std::span<const uint8_t> data) override;
  void onResponse(int64_t length, const HeaderMap& headers) override;

  // A connection without a socket whose reply bytes come from `feed`, as they
  // would after the media request without login (for fuzzing and benchmarks).
  static std::shared_ptr<NSACSStreamConnection> offline(
      std::weak_ptr<NSACSStreamConnectionDelegate> delegate);
  // Runs received bytes through the packet parsers as a read does; false once
  // the connection has failed or was cancelled.
  bool feed(std::span<const uint8_t> bytes);

  // State, for tests.
  bool onConnecting() const { return _onConnecting; }
  bool loginFailed() const { return _loginFailed; }
  const std::string& privateKey() const { return _myPrivateKey; }
  const std::string& cookie() const { return _myCookie; }
  double lastKeepAliveTime() const { return _lastKeepAliveTime; }
  size_t bufferedBytes() const { return _buffer.size(); }

 private:
  // The challenge, the login and the setting commands (global queue); why the
  // login failed, or none (also when cancelled meanwhile).
  std::optional<std::string> runLogin(const std::string& host, uint16_t port);
  void readNext();
  // Ends the connection as a failed login; `why` goes to the log only.
  void loginFailed(const std::string& why);
  // Appends received bytes and runs the parsers over them; true when the front
  // parser waits for more.
  bool handleBytes(std::span<const uint8_t> data);
  // Ends the connection as a failure.
  void failWith(const std::string& error);
  std::shared_ptr<NSACSStreamConnectionDelegate> liveDelegate() const { return _delegate.lock(); }
  // The "Basic" value of the account.
  std::string basicAuthorization() const;
  std::string requestHost() const;
  platform::Duration requestTimeout() const;

  std::unique_ptr<platform::AsyncSocket> _socket;
  platform::UrlRequest _originalRequest;
  std::weak_ptr<NSACSStreamConnectionDelegate> _delegate;
  std::deque<std::unique_ptr<PlaybackCommand>> _commandQueue;
  ByteBuffer _buffer;
  std::optional<std::string> _error;
  bool _onConnecting = false;
  bool _loginFailed = false;
  std::string _myPrivateKey;
  std::string _myCookie;
  double _lastKeepAliveTime = 0;
  std::string _host;
  int32_t _port = 0;
  bool _needAESLogin = false;
  core::OptString _configString;
  core::OptString _userString;
  core::OptString _passwordString;
  // Serialises start and cancel.
  mutable std::mutex _mutex;
  std::atomic<bool> _cancelled{false};
};

}  // namespace cameras
