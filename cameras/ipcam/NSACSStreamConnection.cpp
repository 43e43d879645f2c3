/*
 * Runs one stream connection. `start` opens a socket to the request's host. On connect, the media
 * request goes out at once, or, with `needAESLogin`, only after a challenge login on the global
 * queue. After that request is written, each read is appended to `_buffer` and given to the parser
 * at the front of `_commandQueue`. First comes a `PlaybackCommand`, then one `ACSPacket` after
 * another, each completed parser queueing the next. Video packets reach the delegate as data, then
 * a response. The socket's disconnect reports finish or failure unless `cancel` came first;
 * `offline` and `feed` drive the same parsing without a socket.
 */
#include "cameras/ipcam/NSACSStreamConnection.h"

#include <cmath>

#include "cameras/http/HttpUrl.h"
#include "cameras/ipcam/ACSPacket.h"
#include "core/Base64.h"
#include "platform/Crypto.h"
#include "platform/Dispatch.h"
#include "platform/Log.h"
#include "platform/PercentEncoding.h"
#include "platform/Timing.h"
#include "platform/UrlLoader.h"

namespace cameras {
namespace {

using platform::percentEncode;

using namespace std::chrono_literals;

// Timeouts of the synchronous login, config and keep-alive requests; the
// "HttpACSStreamSource.request" timing key can replace this one.
constexpr platform::Duration kRequestTimeout = 30s;
constexpr platform::Duration kMediaWriteTimeout = 5s;
constexpr platform::Duration kReadTimeout = 5s;
constexpr const char* kUserAgent = "Parvane+/1.0";
constexpr std::string_view kPlaybackCommand = "/playback";
constexpr std::string_view kPacketCommand = "/packet";
constexpr std::string_view kKeepAlivePath = "/config/keepalive.cgi";
constexpr const char* kLoginFailed = "Login failed.";

// A host as it stands in a URL (an IPv6 address in brackets, once).
std::string urlHost(const std::string& host) {
  const bool bracketed = !host.empty() && host.front() == '[';
  return !bracketed && host.find(':') != std::string::npos ? "[" + host + "]" : host;
}

// An identifier a camera hands out that a later request carries: only plain
// ones are used.
bool isPlainIdentifier(std::string_view text) {
  // Accepts 1 to 255 characters from A-Z, a-z, 0-9, '.', '_' and '-'; for example "ab;c" is
  // refused.
  if (text.empty() || text.size() > 255) return false;
  for (char c : text)
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
          c == '_' || c == '-'))
      return false;
  return true;
}

std::string_view untilZero(std::string_view text) {
  // Returns the whole text when it holds no NUL byte.
  return text.substr(0, text.find('\0'));
}

bool startsWith(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && text.substr(0, prefix.size()) == prefix;
}

}  // namespace

std::string hmac_md5(std::string_view message, std::string_view key) {
  // Both key and message are cut at their first NUL byte before the HMAC, and the digest is
  // returned as hex text.
  return platform::hexString(platform::hmacMd5(untilZero(key), untilZero(message)));
}

NSACSStreamConnection::NSACSStreamConnection(platform::UrlRequest request,
                                             std::weak_ptr<NSACSStreamConnectionDelegate> delegate)
    : _originalRequest(std::move(request)), _delegate(std::move(delegate)) {}

NSACSStreamConnection::~NSACSStreamConnection() {
  // The socket may outlive this object, so its delegate is cleared to stop callbacks into freed
  // memory.
  if (_socket) _socket->setDelegate(nullptr);
}

std::shared_ptr<NSACSStreamConnection> NSACSStreamConnection::connectionWithRequestDelegate(
    platform::UrlRequest request, std::weak_ptr<NSACSStreamConnectionDelegate> delegate) {
  return std::make_shared<NSACSStreamConnection>(std::move(request), std::move(delegate));
}

std::shared_ptr<NSACSStreamConnection> NSACSStreamConnection::connectionWithRequestUser(
    platform::UrlRequest request, core::OptString user, core::OptString password,
    std::weak_ptr<NSACSStreamConnectionDelegate> delegate) {
  auto connection = connectionWithRequestDelegate(std::move(request), std::move(delegate));
  connection->setUserString(std::move(user));
  connection->setPasswordString(std::move(password));
  return connection;
}

bool NSACSStreamConnection::Connected() const {
  std::lock_guard lock(_mutex);
  return _socket != nullptr;
}

void NSACSStreamConnection::start() {
  std::string error;
  {
    std::lock_guard lock(_mutex);
    // A second `start`, or a `start` after `cancel`, does nothing.
    if (_socket || _cancelled) return;
    auto url = HttpUrl::parse(_originalRequest.url);
    if (!url) {
      error = "bad URL";
    } else {
      _socket = std::make_unique<platform::AsyncSocket>(this);
      const auto connectTimeout = platform::Timing::current()->delay("HttpACSStreamSource.connect",
                                                                     platform::Duration(kConnectSeconds));
      // On a failed connect the socket is dropped, so `Connected` stays false and the error is
      // reported below.
      if (!_socket->connectToHost(url->host, url->port, connectTimeout, &error)) _socket.reset();
    }
  }
  if (error.empty()) return;
  // Reported later, as a socket would report it.
  std::weak_ptr<NSACSStreamConnection> weak = weak_from_this();
  // The report is posted rather than made here, so the delegate is never called from inside
  // `start`. It is skipped if the connection was released or cancelled meanwhile.
  platform::mainQueue().async([weak, error] {
    auto self = weak.lock();
    if (!self || self->_cancelled) return;
    if (auto delegate = self->liveDelegate()) delegate->connectionDidFailWithError(*self, error);
  });
}

void NSACSStreamConnection::cancel() {
  std::unique_ptr<platform::AsyncSocket> socket;
  {
    std::lock_guard lock(_mutex);
    // The flag is set before the socket goes, so a login half or a posted report that is still in
    // flight sees the cancel.
    _cancelled = true;
    socket = std::move(_socket);
  }
  if (!socket) return;
  // Clearing the delegate first keeps `didDisconnect` from running, so `cancel` never reports to
  // the delegate.
  socket->setDelegate(nullptr);
  socket->disconnectAfterWriting();
}

std::string NSACSStreamConnection::basicAuthorization() const {
  // Credentials are joined as "user:password" before encoding; for example "admin" and "1234" give
  // the Base64 of "admin:1234".
  return core::Base64::encodeText(core::orNull(_userString) + ":" + _passwordString.value_or(""));
}

std::string NSACSStreamConnection::requestHost() const {
  auto url = HttpUrl::parse(_originalRequest.url);
  return url ? url->hostField() : std::string();
}

platform::Duration NSACSStreamConnection::requestTimeout() const {
  return platform::Timing::current()->delay("HttpACSStreamSource.request", kRequestTimeout);
}

std::string NSACSStreamConnection::timestamp() {
  // Whole seconds since 1970 followed by "000", so the text reads as milliseconds with a zero
  // fraction: 12.7 s gives "12000".
  const double seconds = std::floor(platform::secondsSince1970(platform::now()));
  return std::to_string(static_cast<long long>(seconds)) + "000";
}

// Splits the text at CRLF and compares each line's part before its first '=' with `key`, ignoring
// case. It returns the rest of the first matching line. Example: "Challenge=ab\r\nCookie=x7" with
// key "cookie" gives "x7". Lines without '=' are skipped, and a last line without CRLF is still
// tried.
std::optional<std::string> NSACSStreamConnection::getDataInKey(std::string_view data, std::string_view key) {
  size_t start = 0;
  for (;;) {
    const size_t end = data.find("\r\n", start);
    const std::string_view line =
        data.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    const size_t equals = line.find('=');
    if (equals != std::string_view::npos && platform::equalsIgnoringCase(line.substr(0, equals), key))
      return std::string(line.substr(equals + 1));
    if (end == std::string_view::npos) return std::nullopt;
    // Skips the two bytes of the CRLF.
    start = end + 2;
  }
}

std::optional<std::string> NSACSStreamConnection::sendRequestAuth2(const std::string& host, int port) {
  platform::UrlRequest request(
      "http://" + urlHost(host) + ":" + std::to_string(port) +
      "/common/authentication.cgi?act=request&username=" + percentEncode(core::orNull(_userString)));
  request.cachePolicy = platform::UrlCachePolicy::ReloadIgnoringLocalCache;
  request.timeoutInterval = requestTimeout();
  const std::string requestHostText = requestHost();
  request.headers = {{"Host", requestHostText},
                     {"X-Requested-with", "XMLHttpRequest"},
                     {"Accept", "*/*"},
                     {"Referter", requestHostText},
                     {"Connection", "Keep-Alive"},
                     {"Accept-Encoding", "gzip, deflate"},
                     {"User-Agent", kUserAgent}};
  // Blocks until the reply or the timeout; `runLogin` calls it from the global queue, not the main
  // thread.
  platform::UrlReply reply = platform::UrlLoader::sendSynchronousRequest(request);
  if (!reply.ok) return std::nullopt;
  return std::string(reply.body.begin(), reply.body.end());
}

std::optional<std::string> NSACSStreamConnection::sendLoginAuth2(const std::string& host, int port,
                                                                 const std::string& passKey,
                                                                 const std::string& cookie,
                                                                 const std::string& pvKey) {
  (void)pvKey;
  platform::UrlRequest request("http://" + urlHost(host) + ":" + std::to_string(port) +
                               "/common/authentication.cgi?act=login&username=" +
                               percentEncode(core::orNull(_userString)) + "&loginpassword=" + passKey);
  request.cachePolicy = platform::UrlCachePolicy::ReloadIgnoringLocalCache;
  request.timeoutInterval = requestTimeout();
  const std::string requestHostText = requestHost();
  request.headers = {
      {"Host", requestHostText},     {"X-Requested-with", "XMLHttpRequest"}, {"Accept", "*/*"},
      {"Referter", requestHostText}, {"Connection", "Keep-Alive"},           {"User-Agent", kUserAgent},
      {"Cookie", "uid=" + cookie}};
  platform::UrlReply reply = platform::UrlLoader::sendSynchronousRequest(request);
  if (!reply.ok) return std::nullopt;
  return std::string(reply.body.begin(), reply.body.end());
}

bool NSACSStreamConnection::sendConfigCommand(const std::string& command) {
  auto url = HttpUrl::parse(command);
  auto own = HttpUrl::parse(_originalRequest.url);
  // Signed requests with the account go only to the camera itself.
  if (!url || !own || !sameHost(url->host, own->host) || url->port != own->port) {
    if (!command.empty()) platform::log("Setting command not sent: not the camera's own address");
    return false;
  }
  const std::string ts = timestamp();
  // `sid` signs the timestamp followed by the path: "12000" and "/a.cgi" give the message
  // "12000/a.cgi", keyed by the private key from the login.
  const std::string sid = hmac_md5(ts + url->path, _myPrivateKey);
  // The signature is appended with '&', after the command's own query.
  platform::UrlRequest request(command + "&sid=" + sid + "&ts=" + ts);
  request.cachePolicy = platform::UrlCachePolicy::ReloadIgnoringLocalCache;
  request.timeoutInterval = requestTimeout();
  request.headers = {{"Cookie", "LANG=en_us; Cur_PvKey=" + _myPrivateKey + "; uid=" + _myCookie},
                     {"Host", url->hostField()},
                     {"Authorization", "Basic " + basicAuthorization()},
                     {"Cache-Control", "no-cache"},
                     {"Connection", "keep-alive"},
                     {"Pragma", "no-cache"},
                     {"User-Agent", kUserAgent}};
  // The reply is not inspected; a true result only means the request was sent.
  platform::UrlLoader::sendSynchronousRequest(request);
  return true;
}

void NSACSStreamConnection::sendRequestMedia(platform::AsyncSocket& socket, const std::string& host,
                                             int port) {
  (void)host, (void)port;
  auto url = HttpUrl::parse(_originalRequest.url);
  if (!url) return;
  std::string target = url->requestTarget();
  // A target without a query gets '?', so the signed branch's "&sid=" parameters follow a query
  // mark.
  if (!url->query) target += "?";
  std::string head;
  if (_needAESLogin) {
    // Sending the media request counts as a keep-alive, so the interval checked in `handleBytes`
    // starts here.
    _lastKeepAliveTime = platform::secondsSince1970(platform::now());
    const std::string ts = timestamp();
    const std::string sid = hmac_md5(ts + url->path, _myPrivateKey);
    head = _originalRequest.method + " " + target + "&sid=" + sid + "&ts=" + ts + " HTTP/1.0\r\n";
    head += "Cookie: LANG=en_us; Cur_PvKey=" + _myPrivateKey + "; uid=" + _myCookie + "\r\n";
  } else {
    head = _originalRequest.method + " " + target + " HTTP/1.0\r\n";
  }
  head += "Host: " + url->hostField() + "\r\n";
  head += "Authorization: Basic " + basicAuthorization() + "\r\n";
  head += "Cache-Control: no-cache\r\n";
  head += "Connection: keep-alive\r\n";
  head += "Pragma: no-cache\r\n";
  head += std::string("User-Agent: ") + kUserAgent + "\r\n";
  head += "\r\n";
  // Written with `kMediaRequestTag`; `didWrite` starts reading only for this tag.
  socket.writeData(head, kMediaWriteTimeout, kMediaRequestTag);
}

void NSACSStreamConnection::sendRequestKeepAlive(const std::string& host, int port) {
  const std::string ts = timestamp();
  // The keep-alive is signed over its own fixed path, the same way as the config commands.
  const std::string sid = hmac_md5(ts + std::string(kKeepAlivePath), _myPrivateKey);
  platform::UrlRequest request("http://" + urlHost(host) + ":" + std::to_string(port) +
                               std::string(kKeepAlivePath) + "?sid=" + sid + "&ts=" + ts);
  request.cachePolicy = platform::UrlCachePolicy::ReloadIgnoringLocalCache;
  request.timeoutInterval = requestTimeout();
  const std::string requestHostText = requestHost();
  request.headers = {
      {"Host", requestHostText},     {"X-Requested-with", "XMLHttpRequest"}, {"Accept", "*/*"},
      {"Referter", requestHostText}, {"Accept-Encoding", "gzip, deflate"},   {"User-Agent", kUserAgent},
      {"Cookie", "uid=" + _myCookie}};
  // Its reply is not read: nothing waits for it.
  platform::globalQueue().async([request] { platform::UrlLoader::sendSynchronousRequest(request); });
}

// --- socket events -------------------------------------------------------------------

void NSACSStreamConnection::didConnect(platform::AsyncSocket& socket, const std::string& host,
                                       uint16_t port) {
  // Without the login the request goes out at once, and a `PlaybackCommand` is queued to parse
  // what the socket returns.
  if (!_needAESLogin) {
    sendRequestMedia(socket, host, port);
    _commandQueue.push_back(std::make_unique<PlaybackCommand>(host, std::string(kPlaybackCommand)));
    return;
  }
  // A second connect report while a login is in flight starts no second login.
  if (_onConnecting) return;
  _onConnecting = true;
  _host = host;
  _port = port;
  (void)socket;
  // The login's requests wait: they run on the global queue, and the stream
  // request follows on the main thread while this connection still stands.
  auto self = shared_from_this();
  // The first closure runs the blocking login away from the main thread; the second gets its
  // result on the main thread. The strong `self` keeps the connection alive until both have run.
  platform::requestThenMain(
      [self, host, port] { return self->runLogin(host, port); },
      [self, host, port](std::optional<std::string> failure) {
        self->_onConnecting = false;
        // If the connection was cancelled or its socket went away during the login, the result is
        // dropped.
        if (self->_cancelled || !self->_socket) return;
        if (failure) return self->loginFailed(*failure);
        self->sendRequestMedia(*self->_socket, host, port);
        self->_commandQueue.push_back(std::make_unique<PlaybackCommand>(host, std::string(kPlaybackCommand)));
      });
}

std::optional<std::string> NSACSStreamConnection::runLogin(const std::string& host, uint16_t port) {
  auto challengeReply = sendRequestAuth2(host, port);
  // A cancel during the login returns no failure; the main-thread half then sees `_cancelled` and
  // does nothing.
  if (_cancelled) return std::nullopt;
  if (!challengeReply) return "no reply to the challenge request";
  const auto challenge = getDataInKey(*challengeReply, "Challenge");
  const auto cookie = getDataInKey(*challengeReply, "Cookie");
  const auto publicKey = getDataInKey(*challengeReply, "PublicKey");
  if (!publicKey) return "no public key in the challenge";
  // The cookie travels in later request heads: a camera's odd text goes nowhere.
  if (!cookie || !isPlainIdentifier(*cookie)) return "unusable cookie";
  // The private key is the HMAC of the challenge, keyed by public key plus password. The login
  // password is the HMAC of the challenge, keyed by that private key.
  const std::string privateKey = hmac_md5(challenge.value_or(""), *publicKey + _passwordString.value_or(""));
  const std::string loginPassword = hmac_md5(challenge.value_or(""), privateKey);
  auto loginReply = sendLoginAuth2(requestHost(), port, loginPassword, *cookie, privateKey);
  if (_cancelled) return std::nullopt;
  if (!loginReply) return "no reply to the login request";
  // Only a "LoginResult" value of exactly "success" is accepted; the value is compared with letter
  // case.
  if (getDataInKey(*loginReply, "LoginResult") != std::optional<std::string>("success"))
    return "the login was refused";
  // The keys are stored only after success; the media request, config commands and keep-alives all
  // sign with them.
  _myPrivateKey = privateKey;
  _myCookie = *cookie;
  if (_configString) {
    const std::string config = *_configString;
    // At most two commands, split at '|': "A|B|C" sends "A" and "B" only, and "A" alone sends "A".
    const size_t bar = config.find('|');
    sendConfigCommand(config.substr(0, bar));
    if (bar != std::string::npos) {
      const size_t next = config.find('|', bar + 1);
      sendConfigCommand(
          config.substr(bar + 1, next == std::string::npos ? std::string::npos : next - bar - 1));
    }
    // Cleared once sent, so the config reaches the camera once per connection.
    _configString.reset();
  }
  return std::nullopt;
}

void NSACSStreamConnection::loginFailed(const std::string& why) {
  platform::log("Camera login: " + why);
  // The source reads `_loginFailed` to report the lost signal. `failWith` disconnects the socket,
  // and `didDisconnect` then reports this error.
  _loginFailed = true;
  failWith(kLoginFailed);
}

void NSACSStreamConnection::didWrite(platform::AsyncSocket& socket, long tag) {
  (void)socket;
  if (tag == kMediaRequestTag) readNext();
}

void NSACSStreamConnection::readNext() {
  // Only one read is asked for at a time; the next follows only when `handleBytes` wants more
  // bytes.
  if (_socket) _socket->readData(kReadTimeout, kReadTag);
}

void NSACSStreamConnection::didRead(platform::AsyncSocket& socket, std::span<const uint8_t> data, long tag) {
  (void)socket;
  if (tag != kReadTag) return;
  // Holds the connection alive while delegate calls inside `handleBytes` may drop the source's
  // last reference to it.
  auto self = shared_from_this();
  if (handleBytes(data)) readNext();
}

std::shared_ptr<NSACSStreamConnection> NSACSStreamConnection::offline(
    std::weak_ptr<NSACSStreamConnectionDelegate> delegate) {
  // Builds a connection with no socket and a playback parser already queued, so `feed` parses
  // bytes as reads would. The URL only fills the responses' `url`.
  auto connection = connectionWithRequestDelegate(
      platform::UrlRequest("http://127.0.0.1/video/ACVS-H264.cgi"), std::move(delegate));
  connection->_commandQueue.push_back(
      std::make_unique<PlaybackCommand>("127.0.0.1", std::string(kPlaybackCommand)));
  return connection;
}

bool NSACSStreamConnection::feed(std::span<const uint8_t> bytes) {
  if (_error || _cancelled) return false;
  auto self = shared_from_this();
  handleBytes(bytes);
  return !_error && !_cancelled;
}

bool NSACSStreamConnection::handleBytes(std::span<const uint8_t> data) {
  // Any arrived bytes end the connecting state.
  _onConnecting = false;
  _buffer.append(data);
  while (!_commandQueue.empty()) {
    PlaybackCommand& parser = *_commandQueue.front();
    // The parser consumes what it needs from `_buffer`; leftover bytes stay for the next parser in
    // the queue.
    const bool complete = parser.checkResponse(_buffer);
    // The delegate may have cancelled inside a packet's report.
    if (_cancelled) return false;
    if (parser.error()) {
      failWith(*parser.error());
      return false;
    }
    // An incomplete parser waits for more bytes, so the caller reads again.
    if (!complete) return true;
    if (_needAESLogin) {
      const double now = platform::secondsSince1970(platform::now());
      const double interval =
          platform::Timing::current()
              ->delay("HttpACSStreamSource.keepAliveInterval", platform::Duration(kKeepAliveSeconds))
              .count();
      // With an interval of 20 s, a packet completed 21 s after the last keep-alive sends one and
      // restarts the clock.
      if (now - _lastKeepAliveTime > interval) {
        _lastKeepAliveTime = now;
        sendRequestKeepAlive(_host, _port);
        if (_cancelled) return false;
      }
    }
    // Copied before `pop_front` destroys the parser that owns them.
    const std::string command = parser.command();
    const std::string host = parser.host();
    _commandQueue.pop_front();
    // Each completed playback reply or packet queues a fresh `ACSPacket`, so parsing goes on
    // packet after packet; any other command just leaves the queue.
    if (startsWith(command, kPlaybackCommand) || startsWith(command, kPacketCommand)) {
      auto packet = std::make_unique<ACSPacket>(host, std::string(kPacketCommand));
      packet->setDelegate(this);
      _commandQueue.push_back(std::move(packet));
    }
  }
  // An emptied queue means nothing more is read.
  return false;
}

void NSACSStreamConnection::failWith(const std::string& error) {
  // The first error is kept; later ones only disconnect again.
  if (!_error) _error = error;
  if (_socket) _socket->disconnect();
}

void NSACSStreamConnection::willDisconnectWithError(platform::AsyncSocket& socket, const std::string& error) {
  (void)socket;
  // The socket's error is kept only if no parser or login error was recorded first.
  if (!error.empty() && !_error) _error = error;
}

void NSACSStreamConnection::didDisconnect(platform::AsyncSocket& socket) {
  (void)socket;
  auto self = shared_from_this();
  // The queued parsers are dropped, so no further packet can reach the delegate.
  _commandQueue.clear();
  _onConnecting = false;
  std::unique_ptr<platform::AsyncSocket> ended;
  {
    std::lock_guard lock(_mutex);
    // Dropped here, inside its own callback, as the socket allows.
    ended = std::move(_socket);
    // A cancelled connection ends silently.
    if (_cancelled) return;
  }
  auto delegate = liveDelegate();
  if (!delegate) return;
  if (_error)
    delegate->connectionDidFailWithError(*this, *_error);
  else
    delegate->connectionDidFinishLoading(*this);
}

// --- packets -------------------------------------------------------------------------

void NSACSStreamConnection::onReceiveData(std::span<const uint8_t> data) {
  if (_cancelled) return;
  if (auto delegate = liveDelegate()) delegate->connectionDidReceiveData(*this, data);
}

// Called after each video packet's data. The length and header fields are unused: every response
// has status 200 and the stream's own URL, which makes the source hand on the cached frame.
void NSACSStreamConnection::onResponse(int64_t length, const HeaderMap& headers) {
  (void)length, (void)headers;
  if (_cancelled) return;
  platform::HttpResponse response;
  response.statusCode = 200;
  response.url = _originalRequest.url;
  if (auto delegate = liveDelegate()) delegate->connectionDidReceiveResponse(*this, response);
}

}  // namespace cameras
