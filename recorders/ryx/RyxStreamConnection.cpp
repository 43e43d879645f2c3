/*
 * Drives one recorder stream over an asynchronous socket. `openSocket` connects, the connect event
 * reaches `streamDidConnect`, and `writeStreamRequest` sends two writes; only completion of the
 * header-block write resets the parser and starts the read loop. Each read feeds the parser, which
 * hands frames back through `parserDidCutFrame`; reading goes on while the parser is in its
 * reply-head or frames state, and otherwise ends in the refused, ended or failed hook. Socket
 * events arrive through a `Link` holding a weak pointer, and every handler first checks that the
 * socket is still the current one. A generation counter, bumped on each open and close, lets
 * continuations started under an older socket be dropped.
 */
#include "recorders/ryx/RyxStreamConnection.h"

#include <algorithm>

#include "platform/Dispatch.h"
#include "platform/Log.h"
#include "platform/ReleaseOnMainThread.h"
#include "platform/Timing.h"
#include "recorders/ryx/RyxCommand.h"

namespace recorders {

using platform::AsyncSocket;
using platform::Duration;

namespace {
// `socketDidWrite` acts only on the header-block tag, so finishing the request line alone starts
// nothing.
constexpr long kRequestLineTag = 0;
constexpr long kHeaderBlockTag = 1;
// Shares the value 0 with the request-line tag; reads and writes are reported through different
// callbacks, so they never mix.
constexpr long kStreamReadTag = 0;
}  // namespace

// The socket's delegate: forwards to the connection while it lives, so a socket
// event never reaches a connection that is gone.
class RyxStreamConnection::Link : public platform::AsyncSocketDelegate {
 public:
  // Only a weak pointer is held, so the socket's delegate does not keep the connection alive.
  explicit Link(std::weak_ptr<RyxStreamConnection> owner) : _owner(std::move(owner)) {}

  void didConnect(AsyncSocket& socket, const std::string&, uint16_t) override {
    if (auto owner = _owner.lock()) owner->socketDidConnect(socket);
  }
  void didWrite(AsyncSocket& socket, long tag) override {
    if (auto owner = _owner.lock()) owner->socketDidWrite(socket, tag);
  }
  // The bytes and tag are ignored: the read went into the parser's own buffer, and `parse` takes
  // them from there.
  void didRead(AsyncSocket& socket, std::span<const uint8_t>, long) override {
    if (auto owner = _owner.lock()) owner->socketDidRead(socket);
  }
  // Zero grants no extension, the same answer `socketShouldTimeoutRead` gives for a socket that is
  // no longer current.
  Duration shouldTimeoutRead(AsyncSocket& socket, long, Duration, size_t) override {
    if (auto owner = _owner.lock()) return owner->socketShouldTimeoutRead(socket);
    return Duration(0);
  }
  // Only logs; the connection learns of the close through `didDisconnect`. Errors of a detached or
  // replaced socket, and empty error texts, are not logged.
  void willDisconnectWithError(AsyncSocket& socket, const std::string& error) override {
    auto owner = _owner.lock();
    if (owner && !error.empty() && owner->isCurrent(socket))
      platform::log("Recorder stream " + owner->_host + ":" + std::to_string(owner->_port) + ": " + error);
  }
  void didDisconnect(AsyncSocket& socket) override {
    if (auto owner = _owner.lock()) owner->socketDidDisconnect(socket);
  }

 private:
  std::weak_ptr<RyxStreamConnection> _owner;
};

// A port of 0 becomes 80.
RyxStreamConnection::RyxStreamConnection(RyxFamily family, MavStreamParser::Mode mode, std::string host,
                                         uint16_t port, core::OptString user, core::OptString password,
                                         double timeoutSeconds)
    : _family(family),
      _host(std::move(host)),
      _port(port == 0 ? 80 : port),
      _user(std::move(user)),
      _password(std::move(password)),
      _timeout(timeoutSeconds),
      _parser(mode) {}

RyxStreamConnection::~RyxStreamConnection() {
  // The socket belongs to the main thread: silenced and dropped there (the task
  // takes the only reference). Until then its events find the link's owner gone.
  platform::releaseOnMainThread(std::shared_ptr<AsyncSocket>(std::move(_socket)),
                                [link = _link](AsyncSocket& socket) {
                                  (void)link;  // the socket's delegate, kept until it is silenced
                                  // The socket was given `_link.get()`, a raw pointer, so the
                                  // captured link must outlive every event the socket can still
                                  // send.
                                  socket.setDelegate(nullptr);
                                });
}

void RyxStreamConnection::onMain(std::function<void()> task) {
  if (platform::isMainThread()) {
    task();
    return;
  }
  // Capturing `self` keeps the connection alive until the posted task runs. Without shared
  // ownership the task is logged and never run.
  auto self = weak_from_this().lock();
  if (!self) {
    platform::log("Recorder stream: a connection not owned by a shared pointer was used off the main thread");
    return;
  }
  platform::mainQueue().async([self, task = std::move(task)] { task(); });
}

// A socket detached by `closeSocket(true)` stays held but has no delegate, so it no longer counts
// as current.
bool RyxStreamConnection::isCurrent(const AsyncSocket& socket) const {
  return _socket.get() == &socket && socket.delegate() != nullptr;
}

bool RyxStreamConnection::openSocket(std::string* error) {
  // `closeSocket` bumps the generation and so does the next line, so any `requestThenMain`
  // continuation from before this call is dropped.
  closeSocket(false);
  ++_generation;
  // One link is made and reused for every later socket. `weak_from_this` is empty without shared
  // ownership, and the link then drops every event.
  if (!_link) _link = std::make_shared<Link>(weak_from_this());
  _socket = std::make_unique<AsyncSocket>(_link.get());
  // A host text that is not a host name or address (control characters, blanks,
  // a path) is never used: the socket refuses the empty host at once.
  std::string host = RyxCommand::isValidHost(_host) ? _host : std::string();
  // Removes the first and last characters of a bracketed host, e.g. "[fe80::1]" gives "fe80::1"; a
  // two-character "[]" is left as it is.
  if (host.size() > 2 && host.front() == '[') host = host.substr(1, host.size() - 2);
  return _socket->connectToHost(host, _port, Duration(_timeout), error);
}

// The delegate is cleared before `disconnect`, so this close never reaches `streamDidDisconnect`.
void RyxStreamConnection::closeSocket(bool keep) {
  _reading = false;
  ++_generation;
  if (!_socket) return;
  _socket->setDelegate(nullptr);
  _socket->disconnect();
  if (!keep) _socket.reset();
}

// Unlike `closeSocket`, the delegate is kept, so the socket's disconnect event still runs
// `streamDidDisconnect`.
void RyxStreamConnection::failConnection() {
  _reading = false;
  if (_socket) _socket->disconnect();
}

void RyxStreamConnection::writeStreamRequest(const std::string& path) {
  if (!_socket) return;
  _socket->writeData(RyxCommand::streamRequestLine(path), Duration(_timeout), kRequestLineTag);
  _socket->writeData(RyxCommand::streamHeaderBlock(_host, _user, _password), Duration(_timeout),
                     kHeaderBlockTag);
}

void RyxStreamConnection::readStream() {
  _reading = true;
  _socket->readData(Duration(_timeout), kStreamReadTag, _parser.buffer());
}

void RyxStreamConnection::socketDidConnect(AsyncSocket& socket) {
  if (isCurrent(socket)) streamDidConnect();
}

// Silence is timed from the moment the request is fully written, and the parser starts fresh for
// each new request.
void RyxStreamConnection::socketDidWrite(AsyncSocket& socket, long tag) {
  if (!isCurrent(socket) || tag != kHeaderBlockTag) return;
  _parser.reset();
  _lastByte = std::chrono::steady_clock::now();
  readStream();
}

void RyxStreamConnection::socketDidRead(AsyncSocket& socket) {
  if (!isCurrent(socket) || !_reading) return;
  _lastByte = std::chrono::steady_clock::now();
  // `parse` may hand frames to `streamDidCutFrame`, and that hook may close or replace the socket.
  const MavStreamParser::State state = _parser.parse(*this);
  if (!isCurrent(socket) || !_reading) return;  // stopped from inside a frame hand-over
  // These two states mean the parser needs more bytes, so another read is queued.
  if (state == MavStreamParser::State::ReplyHead || state == MavStreamParser::State::Frames) {
    readStream();
    return;
  }
  // Cleared before the hooks run, so they see no read pending and may start a new request.
  _reading = false;
  switch (state) {
    case MavStreamParser::State::Unauthorized:
      streamWasRefused();
      break;
    case MavStreamParser::State::Ended:
      streamDidEnd();
      break;
    default:
      platform::log(std::string("Recorder ") +
                    (_parser.mode() == MavStreamParser::Mode::Live ? "live" : "playback") + " stream " +
                    _host + ":" + std::to_string(_port) + ": " + _parser.failure());
      streamDidFail(RyxError::unknown());
      failConnection();
      break;
  }
}

// The return value tells the parser whether to keep cutting frames: false once the hook has
// stopped reading.
bool RyxStreamConnection::parserDidCutFrame(std::span<const uint8_t> payload, std::span<const uint8_t> header,
                                            int32_t infoType) {
  streamDidCutFrame(payload, header, infoType);
  return _reading;
}

Duration RyxStreamConnection::socketShouldTimeoutRead(AsyncSocket& socket) {
  if (!isCurrent(socket)) return Duration(0);
  // A time-out of zero or less falls back to a 10 s period.
  const Duration period(_timeout > 0 ? _timeout : 10.0);
  // The silence clock restarts here, so once data is expected again the limit counts from now.
  if (streamMayStaySilent()) {
    _lastByte = std::chrono::steady_clock::now();
    return period;
  }
  // The socket's timers run on scaled time; so do the silence limit and our
  // clock. Extend up to the limit, converted back to the socket's units.
  const Duration limit = platform::Timing::current()->delay("recorder.streamSilence", Duration(30.0));
  const Duration silence = std::chrono::steady_clock::now() - _lastByte;
  const Duration remaining = limit - silence;
  // Example: with a 30 s limit and 29.5 s of silence, 0.5 s remains, which is at most 0.6 s (2 %),
  // so the stream is declared lost.
  if (remaining <= limit * 0.02) {
    platform::log("Recorder stream " + _host + ":" + std::to_string(_port) + ": no data for " +
                  std::to_string(int(limit.count())) + " s, the stream is lost");
    return Duration(0);
  }
  const Duration scaledPeriod = platform::Timing::current()->delay("socket.read", period);
  // A zero, negative or NaN scaled period would make the division below meaningless, so the
  // unscaled period is granted instead.
  if (!(scaledPeriod.count() > 0)) return period;
  // Example: period 10, limit 30, silence 25 and no scaling gives remaining 5 and min(10, 10·5/10)
  // = 5. At a scale of 0.1, the scaled period is 1 and the remaining time 0.5, so 10·0.5/1 = 5
  // again; the socket then scales this back to 0.5.
  return std::min(period, Duration(period.count() * remaining.count() / scaledPeriod.count()));
}

void RyxStreamConnection::socketDidDisconnect(AsyncSocket& socket) {
  // Matched on the pointer alone. A socket dropped by `closeSocket(false)` no longer matches, and
  // a detached socket sends no events.
  if (_socket.get() != &socket) return;
  _reading = false;
  streamDidDisconnect();
}

}  // namespace recorders
