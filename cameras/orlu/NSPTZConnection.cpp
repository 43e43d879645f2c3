/*
 * Sends pan-tilt-zoom commands over one hand-written HTTP/1.0 connection that stays open between
 * commands. `start` opens the socket, `didConnect` writes the opening request and marks a reply as
 * awaited, and `didWrite` then asks for that reply. `didRead` clears the wait, after which
 * `relativePan` puts its two command requests out through `fnSend`, and every later read asks for
 * the next one. An unusable URL, a failed connect and a peer close all end in `ended`, which tells
 * the delegate once unless `cancel` came first.
 */
#include "cameras/orlu/NSPTZConnection.h"

#include <cmath>
#include <cstdio>

#include "core/Base64.h"
#include "core/Text.h"
#include "platform/Dispatch.h"
#include "platform/Log.h"

namespace cameras {
namespace {

const platform::Duration kTimeout(10.0);

}  // namespace

// Rounds to a whole number as printf does, e.g. 2.6 gives "3"; the buffer is wide enough for any
// double in this format.
std::string formatNoDecimals(double value) {
  char text[400];
  std::snprintf(text, sizeof text, "%.0f", value);
  return text;
}

NSPTZConnection::NSPTZConnection(std::string url, std::string method,
                                 std::weak_ptr<NSPTZConnectionDelegate> delegate)
    : _url(std::move(url)),
      _method(std::move(method)),
      _parsed(OrluUrl::parse(_url)),
      _delegate(std::move(delegate)) {}

NSPTZConnection::~NSPTZConnection() {
  if (_socket) _socket->setDelegate(nullptr);
}

std::shared_ptr<NSPTZConnection> NSPTZConnection::connectionWithRequest(
    std::string url, std::string method, std::weak_ptr<NSPTZConnectionDelegate> delegate) {
  return std::make_shared<NSPTZConnection>(std::move(url), std::move(method), std::move(delegate));
}

bool NSPTZConnection::Connected() const {
  return _socket != nullptr;
}

void NSPTZConnection::start() {
  std::lock_guard lock(_mutex);
  // A second `start` while a socket exists, or after the connection ended or was cancelled, does
  // nothing.
  if (_socket || _ended) return;
  _error.reset();
  if (!_parsed) {
    // Nothing to connect to: report the failure on a later turn, as a socket would.
    std::weak_ptr<NSPTZConnection> weak = weak_from_this();
    _error = "unusable URL";
    platform::mainQueue().async([weak] {
      if (auto self = weak.lock()) self->ended();
    });
    return;
  }
  _socket = std::make_unique<platform::AsyncSocket>(this);
  std::string error;
  // A connect that fails at once drops the socket and, like the unusable URL, is reported through
  // `ended` on a later main-queue turn, never inside `start`; the weak pointer keeps a connection
  // released before that turn silent.
  if (!_socket->connectToHost(_parsed->host, _parsed->port, kTimeout, &error)) {
    _socket.reset();
    _error = error;
    std::weak_ptr<NSPTZConnection> weak = weak_from_this();
    platform::mainQueue().async([weak] {
      if (auto self = weak.lock()) self->ended();
    });
  }
}

// Setting `_ended` keeps a later `ended` from reporting, and detaching the delegate before
// disconnecting means no disconnect callback reaches this object.
void NSPTZConnection::cancel() {
  _ended = true;
  if (!_socket) return;
  auto socket = std::move(_socket);
  socket->setDelegate(nullptr);
  socket->disconnect();
}

std::string NSPTZConnection::openingRequest() const {
  // Needs `_parsed`; only reached from `didConnect`, which follows a `start` that had a parsed
  // URL.
  const OrluUrl& url = *_parsed;
  std::string text = _method + " " + url.path + "?" + core::orNull(url.query) + " HTTP/1.0\r\n";
  text += "Host: " + url.host + "\r\n";
  text += "Authorization: Basic " +
          core::Base64::encodeText(core::orNull(url.user) + ":" + core::orNull(url.password)) + "\r\n";
  text +=
      "Cache-Control: no-cache\r\nConnection: keep-alive\r\nPragma: no-cache\r\nUser-Agent: Parvane+/1.0\r\n";
  text += "Content-Type: \r\nContent-Length: 0\r\n";
  text += "\r\n";
  return text;
}

std::string NSPTZConnection::commandRequest(const std::string& body) const {
  std::string text = "POST /ptz HTTP/1.0\r\n";
  text += "Cache-Control: no-cache\r\n";
  text += "Connection: keep-alive\r\n";
  text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  text += "Content-Type: application/octet-stream\r\n";
  text += "Host: " + (_parsed ? _parsed->host : std::string()) + "\r\n";
  text += "Pragma: no-cache\r\n";
  text += "User-Agent: HTTP Client/1.0\r\n\r\n";
  return text + body;
}

void NSPTZConnection::fnSend(const std::string& body, long tag) {
  // Drops the command unless the socket is connected and no opening reply is awaited; command
  // writes never set the wait, so both bodies of `relativePan` go out back to back.
  if (!_socket || !_socket->isConnected() || _WAITING_RESPONSE) return;
  _socket->writeData(commandRequest(body), kTimeout, tag);
}

std::string NSPTZConnection::movementBody(float pan, float tilt) {
  if (pan == 0.0f && tilt == 0.0f) return "cmdMoveSTOP";
  std::string horizontal = pan > 0 ? "Right" : "Left";
  std::string vertical = tilt > 0 ? "Up" : "Down";
  // Trace: pan 0.4 and tilt 5 is not a stop, so both words are set, then "Right" is cleared
  // because 0.4 truncates to 0, giving "cmdMoveUp=0,5".
  if (std::trunc(pan) == 0.0f) horizontal.clear();
  if (std::trunc(tilt) == 0.0f) vertical.clear();
  return "cmdMove" + horizontal + vertical + "=" + formatNoDecimals(std::fabs(static_cast<double>(pan))) +
         "," + formatNoDecimals(std::fabs(static_cast<double>(tilt)));
}

std::string NSPTZConnection::zoomBody(float zoom) {
  // E.g. 3 gives "cmdZoom=TELE,3" and -2 gives "cmdZoom=WIDE,2"; a nonzero value between -1 and 1
  // still names a direction, with "0".
  if (zoom > 0) return "cmdZoom=TELE," + formatNoDecimals(zoom);
  if (zoom < 0) return "cmdZoom=WIDE," + formatNoDecimals(-static_cast<double>(zoom));
  return "cmdZoom=STOP";
}

void NSPTZConnection::relativePan(float pan, float tilt, float zoom) {
  fnSend(movementBody(pan, tilt), kTagCommand);
  fnSend(zoomBody(zoom), kTagCommand);
}

void NSPTZConnection::didConnect(platform::AsyncSocket& socket, const std::string&, uint16_t) {
  // Set before the opening write so `fnSend` holds commands back until `didRead` sees the opening
  // reply.
  _WAITING_RESPONSE = true;
  socket.writeData(openingRequest(), kTimeout, kTagOpening);
}

void NSPTZConnection::didWrite(platform::AsyncSocket& socket, long tag) {
  if (tag == kTagCommand) return;
  _WAITING_RESPONSE = true;
  socket.readData(kTimeout, tag);
}

void NSPTZConnection::didRead(platform::AsyncSocket& socket, std::span<const uint8_t>, long tag) {
  if (tag == kTagOpening) {
    _WAITING_RESPONSE = false;
    _openingAnswered = true;
  }
  // Whatever else the recorder sends is read and dropped: left unread, it
  // would stop the socket taking bytes, and the recorder's close would go
  // unnoticed. No time-out: the connection may stay quiet between commands.
  socket.readData(platform::Duration(0), kTagDrain);
}

// An empty error means a plain close, so `ended` then reports finished loading unless an earlier
// error was kept.
void NSPTZConnection::willDisconnectWithError(platform::AsyncSocket&, const std::string& error) {
  if (!error.empty()) _error = error;
}

void NSPTZConnection::didDisconnect(platform::AsyncSocket&) {
  _socket.reset();  // the socket stays valid until this callback returns
  ended();
}

// The wait is cleared even on a repeat call; `_ended` lets the delegate hear of the end at most
// once.
void NSPTZConnection::ended() {
  _WAITING_RESPONSE = false;
  if (_ended) return;
  _ended = true;
  auto self = shared_from_this();  // the delegate may drop us
  auto delegate = _delegate.lock();
  if (!delegate) return;
  if (_error) {
    platform::log("PTZ connection failed: " + platform::redactCredentials(_url) + ": " + *_error);
    delegate->connectionDidFailWithError(*this, *_error);
  } else {
    delegate->connectionDidFinishLoading(*this);
  }
}

}  // namespace cameras
