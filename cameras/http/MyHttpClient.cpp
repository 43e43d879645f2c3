/*
 * Drives one raw socket connection for a picture stream. `start` opens the socket, `didConnect`
 * writes the request in two tagged writes, and completion of the write tagged 1 hands control to
 * `MyHttpClientParser`. The parser's steps are turned by `follow` into further reads, or into a
 * stop and an error report. Each picture the parser cuts goes to the delegate from inside
 * `didRead`. `stop` detaches the socket's delegate before closing, and callbacks that may lead the
 * delegate to drop this client first hold a `shared_ptr` to it.
 */
#include "cameras/http/MyHttpClient.h"

#include "core/Base64.h"
#include "platform/Log.h"

namespace cameras {

MyHttpClient::MyHttpClient(const std::string& url, std::weak_ptr<MyHttpClientDelegate> delegate,
                           platform::Duration timeout)
    : _delegate(std::move(delegate)), _timeout(timeout), _logName(platform::redactCredentials(url)) {
  // The URL is parsed once. For a text that is no URL, `_host` and `_path` stay empty and the port
  // stays 80, and any user part in the URL is never used.
  _url = HttpUrl::parse(url);
  if (_url) {
    _host = _url->host;
    _path = _url->requestTarget();
    _port = _url->port;
  }
}

MyHttpClient::~MyHttpClient() {
  // Detaches the socket so it cannot call into this client after destruction.
  if (socket) socket->setDelegate(nullptr);
}

void MyHttpClient::start() {
  // A held socket is stopped first, so events of the old connection no longer reach this client.
  if (socket) stop();
  socket = std::make_unique<platform::AsyncSocket>(this);
  std::string error;
  if (!socket->connectToHost(_host, _port, _timeout, &error)) {
    if (error.empty()) error = "no host to connect to";
    platform::log("Error to connect. The reason is " + error + " (" + _logName + ")");
    // The socket is released before the report, so `isRunning` is already false when the delegate
    // checks it and handles the error as a lost connection.
    socket->setDelegate(nullptr);
    socket.reset();
    reportError(MyHttpClientError::cannotConnect(error));
  }
}

void MyHttpClient::stop() {
  // Moving the socket out makes `isRunning` false at once and makes a second `stop` do nothing.
  auto closing = std::move(socket);
  if (!closing) return;
  closing->setDelegate(nullptr);
  if (closing->isConnected()) closing->disconnect();
}

std::string MyHttpClient::requestLine() const {
  return "GET " + _path + " HTTP/1.0\r\n";
}

std::string MyHttpClient::requestFields() const {
  // `hostField` puts brackets around an IPv6 host; `_host` is used only when no URL was parsed.
  std::string fields = "Host: " + (_url ? _url->hostField() : _host) + "\r\n";
  fields += "User-Agent: MyHttpClient 1.0\r\n";
  // Both user name and password must be present; empty texts still count, giving "Basic" of ":".
  if (_userName && _password)
    fields += "Authorization: Basic " + core::Base64::encodeText(*_userName + ":" + *_password) + "\r\n";
  fields += "Connection: keep-alive\r\n";
  fields += "\r\n\r\n";
  return fields;
}

void MyHttpClient::doGet() {
  if (!socket) return;
  // Tags 0 and 1 tell the two writes apart in `didWrite`; only completion of the fields write
  // starts reading the reply.
  socket->writeData(requestLine(), _timeout, 0);
  socket->writeData(requestFields(), _timeout, 1);
}

void MyHttpClient::reportError(const MyHttpClientError& error) {
  if (auto delegate = _delegate.lock()) delegate->myHttpClientDidReceiveError(shared_from_this(), error);
}

// --- socket events -------------------------------------------------------------

void MyHttpClient::didConnect(platform::AsyncSocket&, const std::string&, uint16_t) {
  _isStopped = false;
  doGet();
}

void MyHttpClient::willDisconnectWithError(platform::AsyncSocket&, const std::string& error) {
  if (!error.empty()) platform::log("MyHttpClient: " + error + " (" + _logName + ")");
}

void MyHttpClient::didDisconnect(platform::AsyncSocket&) {
  // The delegate usually drops this client from inside the report.
  auto self = shared_from_this();
  // `stop` runs before the report, so the delegate already sees a client that is not running.
  stop();
  _isStopped = true;
  if (auto delegate = _delegate.lock())
    delegate->myHttpClientDidDisconnect(self, MyHttpClientError::disconnected());
}

void MyHttpClient::didWrite(platform::AsyncSocket&, long tag) {
  if (tag == 1) follow(_parser.start());
}

platform::Duration MyHttpClient::shouldTimeoutRead(platform::AsyncSocket& socket, long, platform::Duration,
                                                   size_t) {
  // Returns the extension `_silence` grants from the read time-out and the moment the socket last
  // received bytes.
  return _silence.extension(_timeout, socket.lastReceived());
}

void MyHttpClient::didRead(platform::AsyncSocket&, std::span<const uint8_t> data, long tag) {
  auto self = shared_from_this();
  auto step = _parser.didRead(data, tag, [this, &self](std::span<const uint8_t> picture) {
    if (auto delegate = _delegate.lock()) delegate->myHttpClientDidReceiveData(self, picture, nullptr);
    return socket != nullptr;  // stopped from inside the callback: no further picture
  });
  follow(step);
}

void MyHttpClient::follow(const MyHttpClientParser::Step& step) {
  // `self` keeps the client alive through `stop` and `reportError` even if the delegate drops it
  // inside the report.
  auto self = shared_from_this();
  switch (step.result) {
    case MyHttpClientParser::Result::Read:
      // The socket may be gone if the delegate stopped the client during a picture callback.
      if (socket) socket->readDataToLength(step.length, _timeout, step.tag);
      return;
    case MyHttpClientParser::Result::Refused:
      // These cases stop before reporting, so the delegate sees `isRunning` false. No
      // disconnection report follows, because the socket's delegate is already detached.
      stop();
      reportError(MyHttpClientError::unauthorized());
      return;
    case MyHttpClientParser::Result::HeadTooLong:
      stop();
      reportError(MyHttpClientError::unknown());
      return;
    case MyHttpClientParser::Result::BadPart:
      // The stream cannot be followed any further: end the connection so that the
      // disconnection is reported and the stream is opened again.
      platform::log("MyHttpClient: " + step.why + " (" + _logName + ")");
      // Here the error is reported while the socket is still held, so a delegate that checks
      // `isRunning` leaves it to the disconnection report that follows `disconnect`.
      reportError(MyHttpClientError::unknown());
      if (socket) socket->disconnect();
      return;
    case MyHttpClientParser::Result::Stopped:
      // The sink returned false because the client was stopped inside it, so no further read is
      // asked for.
      return;
  }
}

}  // namespace cameras
