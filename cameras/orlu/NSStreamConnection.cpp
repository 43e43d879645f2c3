/*
 * Runs the playback conversation over one socket as a chain of queued commands. `didConnect`
 * queues the command for the opening reply and writes the opening request, and each finished write
 * that expects a reply starts a read whose bytes land in `_buffer` for `handleBuffer`. An answered
 * opening leads to a seek at `_lastSeekTime`, an answered seek to the first "cmd=nextgop", and
 * each finished group to the next. Parts surface through `onReceiveData` then `onResponse`, and
 * every way of ending goes through `ended`, which reports once.
 */
#include "cameras/orlu/NSStreamConnection.h"

#include <cstdio>

#include "core/Base64.h"
#include "core/Text.h"
#include "platform/Dispatch.h"
#include "platform/Log.h"

namespace cameras {
namespace {

const platform::Duration kTimeout(2.0);
constexpr long kReadTag = 200;

}  // namespace

NSStreamConnection::NSStreamConnection(std::string url, std::string method, std::vector<uint8_t> body,
                                       std::weak_ptr<NSStreamConnectionDelegate> delegate)
    : _url(std::move(url)),
      _method(std::move(method)),
      _body(std::move(body)),
      _parsed(OrluUrl::parse(_url)),
      _delegate(std::move(delegate)),
      _lastSeekTime(platform::now()) {}

NSStreamConnection::~NSStreamConnection() {
  if (_socket) _socket->setDelegate(nullptr);
}

std::shared_ptr<NSStreamConnection> NSStreamConnection::offline(
    std::weak_ptr<NSStreamConnectionDelegate> delegate) {
  auto connection =
      std::make_shared<NSStreamConnection>("http://127.0.0.1/airvideo/playback?channel=channel1", "POST",
                                           std::vector<uint8_t>(), std::move(delegate));
  connection->_offline = true;
  // Queued as `didConnect` does, so the first fed bytes are taken as the opening reply.
  connection->_commandQueue.push_back(std::make_unique<PlaybackCommand>("127.0.0.1", "/playback"));
  return connection;
}

bool NSStreamConnection::feed(std::span<const uint8_t> bytes) {
  if (_ended) return false;
  _buffer.append(bytes);
  return handleBuffer();
}

void NSStreamConnection::start() {
  if (_socket || _ended) return;
  std::string error = "unusable URL";
  if (_parsed) {
    _socket = std::make_unique<platform::AsyncSocket>(this);
    if (_socket->connectToHost(_parsed->host, _parsed->port, kTimeout, &error)) return;
    _socket.reset();
  }
  // Reported on a later turn, as a socket would.
  _error = error;
  // Both failures are reported through `ended` on a later main-queue turn, through a weak pointer
  // so a connection released in between stays silent.
  std::weak_ptr<NSStreamConnection> weak = weak_from_this();
  platform::mainQueue().async([weak] {
    if (auto self = weak.lock()) self->ended();
  });
}

void NSStreamConnection::cancel() {
  // `_cancelled` also silences parts that `onResponse` already posted to the main queue, and
  // `_ended` keeps `ended` from reporting.
  _ended = true;
  _cancelled = true;
  _commandQueue.clear();
  if (!_socket) return;
  auto socket = std::move(_socket);
  socket->setDelegate(nullptr);
  socket->disconnect();
}

std::string NSStreamConnection::seekBody(platform::TimePoint time) {
  char text[64];
  // Example: a time 1.5 s after 1970 gives 1500.0 ms and "cmd=seek&t=1500"; fractions of a
  // millisecond are rounded by "%0.0f".
  std::snprintf(text, sizeof text, "cmd=seek&t=%0.0f", platform::secondsSince1970(time) * 1000.0);
  return text;
}

std::string NSStreamConnection::openingRequest() const {
  const OrluUrl& url = *_parsed;
  std::string text = _method + " " + url.path + "?" + core::orNull(url.query) + " HTTP/1.0\r\n";
  text += "Host: " + url.host + "\r\n";
  text += "Authorization: Basic " +
          core::Base64::encodeText(core::orNull(url.user) + ":" + core::orNull(url.password)) + "\r\n";
  text +=
      "Cache-Control: no-cache\r\nConnection: keep-alive\r\nPragma: no-cache\r\nUser-Agent: Parvane+/1.0\r\n";
  if (_body.empty()) {
    text += "Content-Type: \r\nContent-Length: 0\r\n";
  } else {
    text +=
        "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " + std::to_string(_body.size()) +
        "\r\n";
  }
  text += "\r\n";
  text.append(_body.begin(), _body.end());
  return text;
}

std::string NSStreamConnection::commandRequest(std::span<const uint8_t> body) const {
  std::string text = "POST /playback HTTP/1.0\r\n";
  text += "Host: " + (_parsed ? _parsed->host : std::string()) + "\r\n";
  text += "Cache-Control: no-cache\r\n";
  text += "Connection: keep-alive\r\n";
  text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  text += "Content-Type: application/x-www-form-urlencoded\r\n";
  text += "Pragma: no-cache\r\n";
  text += "User-Agent: Parvane+/1.0\r\n";
  text += "\r\n";
  text.append(body.begin(), body.end());
  return text;
}

void NSStreamConnection::fnSend(std::span<const uint8_t> body, long tag) {
  if (!_socket) return;
  _socket->writeData(commandRequest(body), kTimeout, tag);
}

void NSStreamConnection::send(std::span<const uint8_t> body) {
  fnSend(body, kTagSend);
}

void NSStreamConnection::seekTo(platform::TimePoint time) {
  fnSeek(time);
}

void NSStreamConnection::fnSeek(platform::TimePoint time) {
  // The time is kept even when nothing is sent, so the seek that follows the next opening reply
  // starts from it.
  _lastSeekTime = time;
  if (!_offline && (!_socket || !_socket->isConnected())) return;
  const std::string body = seekBody(time);
  // Queued before the write so its reply finds it at the front; its text is the body, which
  // `handleBuffer` recognises by the "cmd=seek" prefix.
  auto command = std::make_unique<PlaybackCommand>(_parsed ? _parsed->host : std::string(), body);
  command->setDelegate(this);
  _commandQueue.push_back(std::move(command));
  fnSend(std::span(reinterpret_cast<const uint8_t*>(body.data()), body.size()), kTagSeek);
}

void NSStreamConnection::fnNextGop() {
  static const std::string body = "cmd=nextgop";
  auto command = std::make_unique<GopCommand>(_parsed ? _parsed->host : std::string(), body);
  command->setDelegate(this);
  _commandQueue.push_back(std::move(command));
  fnSend(std::span(reinterpret_cast<const uint8_t*>(body.data()), body.size()), kTagNextGop);
  _frameCountInGop = 0;
}

void NSStreamConnection::readMore(long tag) {
  if (_reading || !_socket) return;
  _reading = true;
  _readBuffer = std::make_shared<std::vector<uint8_t>>();
  _socket->readData(kTimeout, tag, _readBuffer);
}

void NSStreamConnection::didConnect(platform::AsyncSocket& socket, const std::string&, uint16_t) {
  // Queued before the opening write; its text "/playback" is what `handleBuffer` takes as the
  // opening command, answered with a seek.
  _commandQueue.push_back(std::make_unique<PlaybackCommand>(_parsed->host, "/playback"));
  socket.writeData(openingRequest(), kTimeout, kTagOpening);
}

void NSStreamConnection::didWrite(platform::AsyncSocket&, long tag) {
  // Reads follow only the writes that expect a reply, tagged 100 above the write; `send` writes
  // (tag 0) read nothing.
  if (tag == kTagOpening || tag == kTagSeek || tag == kTagNextGop || tag == 999) readMore(tag + 100);
}

void NSStreamConnection::didRead(platform::AsyncSocket&, std::span<const uint8_t> data, long) {
  // Cleared first so `readMore` can start the next read; another read is asked for only while some
  // command still waits for bytes.
  _reading = false;
  _buffer.append(data);
  _readBuffer.reset();
  if (!handleBuffer()) return;
  if (!_commandQueue.empty()) readMore(kReadTag);
}

bool NSStreamConnection::handleBuffer() {
  // Also stops, below, when a step neither consumed bytes nor moved a group's state, which means
  // more bytes are needed.
  while (!_commandQueue.empty() && (_socket || _offline) && !_ended) {
    PlaybackCommand& command = *_commandQueue.front();
    auto* group = dynamic_cast<GopCommand*>(&command);
    const size_t sizeBefore = _buffer.size();
    const int32_t stateBefore = group ? group->state() : 0;
    const bool answered = command.checkResponse(_buffer);
    if (command.error()) {
      failWith("bad reply: " + *command.error());
      return false;
    }
    const std::string& text = command.command();
    if (group) {
      // Retired once its last part has been delivered.
      if (group->state() == GopCommand::kStateDone) {
        _commandQueue.pop_front();
        fnNextGop();
        continue;
      }
    } else if (answered) {
      // Matched by text prefix: an answered opening ("/playback") leads to the seek, and an
      // answered seek to the first group; after each `continue` the new front command is stepped
      // over the bytes still buffered.
      if (text.rfind("/playback", 0) == 0) {
        _commandQueue.pop_front();
        fnSeek(_lastSeekTime);
        continue;
      }
      if (text.rfind("cmd=seek", 0) == 0 || text.rfind("cmd=nextgop", 0) == 0) {
        _commandQueue.pop_front();
        fnNextGop();
        continue;
      }
    }
    const bool progress = _buffer.size() != sizeBefore || (group && group->state() != stateBefore);
    if (!progress) break;
  }
  return (_socket != nullptr || _offline) && !_ended;
}

void NSStreamConnection::onReceiveData(std::span<const uint8_t> data) {
  // Replaces any data not yet delivered; the part's header fields follow in `onResponse`, which
  // passes both on together.
  _pendingData.assign(data.begin(), data.end());
}

void NSStreamConnection::onResponse(int64_t, const HeaderMap& headers) {
  platform::HttpResponse response;
  response.statusCode = 200;
  response.url = _url;
  for (const auto& [name, value] : headers) response.headers.emplace_back(name, value);
  ++_frameCountInGop;
  ++_receivedFrames;
  if (_offline) {
    std::vector<uint8_t> data = std::move(_pendingData);
    _pendingData.clear();
    if (auto target = _delegate.lock()) {
      target->connectionDidReceiveData(*this, data);
      target->connectionDidReceiveResponse(*this, response);
    }
    return;
  }
  std::weak_ptr<NSStreamConnection> weak = weak_from_this();
  std::weak_ptr<NSStreamConnectionDelegate> delegate = _delegate;
  // Delivered on a later main-queue turn; the weak pointers and the `_cancelled` check drop parts
  // whose connection or delegate is gone, or which were posted before `cancel`.
  platform::mainQueue().async(
      [weak, delegate, data = std::move(_pendingData), response = std::move(response)] {
        auto self = weak.lock();
        auto target = delegate.lock();
        if (!self || !target || self->_cancelled) return;
        target->connectionDidReceiveData(*self, data);
        target->connectionDidReceiveResponse(*self, response);
      });
  _pendingData.clear();
}

void NSStreamConnection::failWith(const std::string& error) {
  _error = error;
  if (_socket)
    _socket->disconnect();  // didDisconnect follows
  else
    ended();
}

void NSStreamConnection::willDisconnectWithError(platform::AsyncSocket&, const std::string& error) {
  // An empty error is a plain close and is not kept, so the end is reported as finished unless an
  // earlier error was stored.
  if (!error.empty()) _error = error;
}

void NSStreamConnection::didDisconnect(platform::AsyncSocket&) {
  _socket.reset();  // stays valid until this callback returns
  ended();
}

void NSStreamConnection::ended() {
  // Cleared on every call, even a repeat, so no command is stepped after the end.
  _commandQueue.clear();
  if (_ended) return;
  _ended = true;
  auto self = shared_from_this();
  auto delegate = _delegate.lock();
  if (_error) {
    if (!_offline)
      platform::log("ERROR: GOP=" + std::to_string(_frameCountInGop) +
                    " , TOTAL=" + std::to_string(_receivedFrames));
    if (delegate) delegate->connectionDidFailWithError(*this, *_error);
  } else if (delegate) {
    delegate->connectionDidFinishLoading(*this);
  }
}

}  // namespace cameras
