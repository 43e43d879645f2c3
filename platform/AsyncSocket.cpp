/*
 * Implements the TCP socket behind AsyncSocket as an Impl that wraps a QTcpSocket. Qt signal
 * handlers only record what happened (connected, bytes arrived or written, error, disconnection)
 * and call schedule(). process() then does one piece of work per call and delivers at most one
 * callback. Reads queue in _reads and are served from _in, a byte vector whose prefix before
 * _inStart is already consumed. Writes queue in _writes, are handed to Qt whole, and are counted
 * off by bytesWritten into _written for didWrite. A close passes through the Closing state, so
 * willDisconnectWithError and didDisconnect arrive on later steps. The public AsyncSocket methods
 * only forward to Impl.
 */
#include "platform/AsyncSocket.h"

#include <QHostAddress>
#include <QNetworkProxy>
#include <QTcpSocket>
#include <QTimer>
#include <algorithm>
#include <deque>
#include <optional>

#include "platform/SocketStepper.h"

namespace platform {
namespace {

// What Qt may hold for us before it stops reading from the system.
constexpr qint64 kQtReadBufferSize = 256 * 1024;
// Received bytes kept beyond what the current read needs.
constexpr size_t kBufferedBeyondRead = 1024 * 1024;
// Production cap on one read of whatever has arrived; bytesPerTurn() looks it up through Timing
// under "socket.bytesPerTurn".
constexpr int kBytesPerTurn = 256 * 1024;

}  // namespace

class AsyncSocket::Impl : public SocketStepper<AsyncSocket, AsyncSocketDelegate> {
 public:
  // Idle until the first connect. Closing means willDisconnectWithError and/or didDisconnect are
  // still to be delivered. Closed is reached after didDisconnect is handed out, or at once when a
  // close happens with no delegate attached.
  enum class State { Idle, Connecting, Connected, Closing, Closed };

  // A queued read. Only the front read is served; completeRead appends its bytes to `buffer`.
  struct Read {
    bool exact;
    size_t length;  // exact: the bytes wanted; else the maximum (0: all buffered)
    Duration timeout;
    long tag;
    SocketBuffer buffer;
  };
  // A queued write. `size` keeps the length after `bytes` is released, so bytesWritten counts can
  // still be matched against it.
  struct Write {
    std::vector<uint8_t> bytes;  // released once handed to Qt
    size_t size;
    Duration timeout;
    long tag;
    bool handed = false;  // given to the Qt socket
    size_t done = 0;      // bytes the system has taken
  };

  // The connect timer fails the attempt only while still Connecting, so a timer that fires after
  // the connection is up does nothing. The read and write timers set the flags that process()
  // consumes.
  Impl(AsyncSocket* owner, AsyncSocketDelegate* delegate)
      : SocketStepper("AsyncSocket", owner, delegate),
        _connectTimer(makeTimer([this] {
          if (_state == State::Connecting) failSoon("Connect operation timed out");
        })),
        _readTimer(makeStepTimer(_readTimedOut)),
        _writeTimer(makeStepTimer(_writeTimedOut)) {}

  ~Impl() override { dropQtSocket(); }

  // The owner is going: no callback ever again, and the connection closes.
  void detachOwner() override {
    // The owner is forgotten first so that nothing done below can reach a callback.
    forgetOwner();
    dropQtSocket();
    _connectTimer->stop();
    // Clears the queued reads and writes too. The state then goes straight to Closed, skipping
    // Closing, so no didDisconnect is ever queued.
    resetConnection(false);
    _state = State::Closed;
  }

  void setDelegate(AsyncSocketDelegate* delegate) override {
    replaceDelegate(delegate);
    // Without a delegate, pending didWrite tags and a pending willDisconnectWithError are dropped.
    // A Closing socket becomes Closed, because no didDisconnect will be delivered.
    if (!delegate) {
      _written.clear();
      _willError.reset();
      if (_state == State::Closing) _state = State::Closed;
    }
  }

  bool connectToHost(const std::string& host, uint16_t port, Duration timeout, std::string* error) {
    checkThread("connectToHost");
    auto refuse = [error](const char* why) {
      if (error) *error = why;
      return false;
    };
    if (!delegate()) return refuse("Attempting to connect without a delegate. Set a delegate first.");
    if (host.empty()) return refuse("Invalid host parameter (empty). Expected a host name or an address.");
    if (_state == State::Connecting || _state == State::Connected)
      return refuse("Attempting to connect while connecting or connected. Disconnect first.");
    // Refused until didDisconnect has gone out, so the callbacks of the previous connection can
    // never interleave with those of a new one.
    if (_state == State::Closing)
      return refuse("Attempting to connect while the last connection is still closing.");

    // Clears buffers and flags left by an earlier connection but keeps _reads and _writes.
    resetConnection(true);  // reads and writes queued before the connect stay
    // Has no Qt parent; dropQtSocket is the only place it is deleted.
    _socket = new QTcpSocket();
    _socket->setProxy(QNetworkProxy::NoProxy);
    // Together with the limit in pull(), this bounds what is held in memory. Once both are full,
    // Qt stops reading from the system and TCP slows the peer.
    _socket->setReadBufferSize(kQtReadBufferSize);
    // Each handler uses _socket as its context object, so Qt drops these connections when the
    // socket is deleted.
    QObject::connect(_socket, &QTcpSocket::connected, _socket, [this] { onQtConnected(); });
    // Arrival time is recorded even if no read wants the bytes yet. pull() fills _in only up to
    // the current read's need plus a margin.
    QObject::connect(_socket, &QTcpSocket::readyRead, _socket, [this] {
      _lastReceived = steadyNow();
      pull(false);
      schedule();
    });
    QObject::connect(_socket, &QTcpSocket::bytesWritten, _socket, [this](qint64 n) { onQtBytesWritten(n); });
    QObject::connect(_socket, &QTcpSocket::errorOccurred, _socket,
                     [this](QAbstractSocket::SocketError e) { onQtError(e); });
    QObject::connect(_socket, &QTcpSocket::disconnected, _socket, [this] { onQtDisconnected(); });

    // Set before the Qt call because Qt may signal connected or an error from inside
    // connectToHost, and both handlers act only while Connecting.
    _state = State::Connecting;
    startTimer(_connectTimer, "socket.connect", timeout);
    // Qt may report the outcome from inside this call; the handlers only take
    // note and leave the callbacks to the event loop.
    _socket->connectToHost(QString::fromStdString(host), port);
    return true;
  }

  void queueRead(Read read) {
    checkThread("read");
    // Reads are silently dropped while the socket reports its close or after
    // disconnectAfterWriting.
    if (_state == State::Closing || _closeAfterWrites) return;
    if (read.exact && read.length > kMaxReadLength) {
      std::string text = "Read of " + std::to_string(read.length) + " bytes exceeds the limit of " +
                         std::to_string(kMaxReadLength) + " bytes";
      log(text);
      // closeNow with text leads to willDisconnectWithError. In Idle or Closed the oversized read
      // is only logged.
      if (_state == State::Connecting || _state == State::Connected) closeNow(text);
      return;
    }
    _reads.push_back(std::move(read));
    // Before didConnect, reads wait with no timer. Afterwards, a read that becomes the front
    // starts its timer, and a step is scheduled because buffered bytes may already complete it.
    // Completion still happens on a later step, never inside this call.
    if (_ioStarted) {
      if (_reads.size() == 1) beginCurrentRead();
      schedule();
    }
  }

  void queueWrite(std::vector<uint8_t> bytes, Duration timeout, long tag) {
    checkThread("writeData");
    if (_state == State::Closing || _closeAfterWrites) return;
    size_t size = bytes.size();
    _writes.push_back(Write{std::move(bytes), size, timeout, tag});
    if (_ioStarted) {
      // The bytes go to Qt at once. The timer starts only if this write is now the front, and
      // settleWrites completes it right away if it is empty.
      handWritesToQt();
      if (_writes.size() == 1) beginCurrentWrite();
      settleWrites();
    }
  }

  void disconnect() {
    checkThread("disconnect");
    // nullopt: the delegate gets didDisconnect but no willDisconnectWithError.
    if (_state == State::Connecting || _state == State::Connected) closeNow(std::nullopt);
  }

  void disconnectAfterWriting() {
    checkThread("disconnectAfterWriting");
    if (_state != State::Connecting && _state != State::Connected) return;
    // Both queues are checked, so tags that are written but not yet reported still get their
    // didWrite before the close.
    if (_writes.empty() && _written.empty()) {
      closeNow(std::nullopt);
      return;
    }
    // Reads are dropped, but writes continue. process() closes once _writes and _written are both
    // empty, because didWrite tags are handed out before the close check.
    _closeAfterWrites = true;
    _reads.clear();
    _readTimer->stop();
    _readTimedOut = false;
    schedule();
  }

  // Turns false as soon as a peer close or an error is noted, before process() has actually
  // closed.
  bool isConnected() const { return _state == State::Connected && !_peerClosed && !_failure; }
  std::string connectedHost() const { return _state == State::Connected ? _peerHost : std::string(); }
  uint16_t connectedPort() const { return _state == State::Connected ? _peerPort : 0; }
  uint16_t localPort() const { return _state == State::Connected ? _localPort : 0; }
  SteadyTime lastReceived() const { return _lastReceived; }

 private:
  // ---- Qt socket events: they take note and schedule a step, nothing more. ----

  void onQtConnected() {
    // Ignores a late signal after a time-out or failure has already moved the state on.
    if (_state != State::Connecting || !_socket) return;
    _connectTimer->stop();
    _state = State::Connected;
    // lastReceived starts at the connect time, before any byte arrives.
    _lastReceived = steadyNow();
    _peerHost = _socket->peerAddress().toString().toStdString();
    _peerPort = _socket->peerPort();
    _localPort = _socket->localPort();
    // didConnect and the start of queued I/O are left to process().
    _connectPending = true;
    schedule();
  }

  // One count may finish several writes. Example: front writes of sizes 3 and 5 with n = 6
  // complete the first (its tag goes to _written) and leave the second with done = 3.
  void onQtBytesWritten(qint64 n) {
    bool frontChanged = false;
    while (n > 0 && !_writes.empty()) {
      Write& w = _writes.front();
      size_t take = std::min<size_t>(static_cast<size_t>(n), w.size - w.done);
      w.done += take;
      n -= static_cast<qint64>(take);
      if (w.done < w.size) break;
      _written.push_back(w.tag);
      _writes.pop_front();
      frontChanged = true;
    }
    // A new front write gets a fresh timer and a new generation.
    if (frontChanged) beginCurrentWrite();
    settleWrites();
    schedule();
  }

  void onQtError(QAbstractSocket::SocketError error) {
    if (!_socket) return;
    if (_state == State::Connecting) {
      failSoon(_socket->errorString().toStdString());
    } else if (_state == State::Connected && error != QAbstractSocket::RemoteHostClosedError) {
      failSoon(_socket->errorString().toStdString());
    }
    // The peer's close is handled when Qt reports the disconnection.
  }

  void onQtDisconnected() {
    if (_state != State::Connected) return;
    // Everything Qt still holds is moved into _in, so process() can still complete queued reads
    // from it before closing with an empty error.
    pull(true);  // what Qt still holds is bounded by its read buffer size
    _peerClosed = true;
    schedule();
  }

  void failSoon(std::string error) {
    // Only the first error is kept; later ones until the next step are dropped.
    if (!_failure) _failure = std::move(error);
    schedule();
  }

  // ---- The step: one piece of work and at most one callback per loop turn. ----

  // True when it did something (more may follow).
  bool process() override {
    // A noted failure comes first. It closes with its text if the connection is still open;
    // otherwise it is discarded and the step goes on.
    if (_failure) {
      std::string error = std::move(*_failure);
      _failure.reset();
      if (_state == State::Connecting || _state == State::Connected) {
        closeNow(error);
        return true;
      }
    }
    // While connected, the order is: didConnect, pending didWrite tags, the front read, a write
    // time-out, a close after writes, then a peer close.
    if (_state == State::Connected) {
      if (_connectPending) {
        _connectPending = false;
        // Set before the queued I/O starts, since beginCurrentWrite starts timers only once I/O
        // has started.
        _ioStarted = true;
        beginCurrentRead();
        handWritesToQt();
        beginCurrentWrite();
        settleWrites();
        // Copied because the delegate may disconnect inside didConnect. resetConnection would then
        // clear _peerHost under the reference it was given.
        const std::string host = _peerHost;
        const uint16_t port = _peerPort;
        deliver([&](AsyncSocketDelegate& d, AsyncSocket& s) { d.didConnect(s, host, port); });
        return true;
      }
      if (!_written.empty()) {
        long tag = _written.front();
        _written.pop_front();
        deliver([&](AsyncSocketDelegate& d, AsyncSocket& s) { d.didWrite(s, tag); });
        return true;
      }
      if (_ioStarted && !_reads.empty()) {
        // Tops up _in, since the limit in pull() grows with the front read's length.
        pull(_peerClosed);
        if (completable(_reads.front())) {
          completeRead();
          return true;
        }
        // Checked after completability, so a read whose bytes have arrived wins over its own
        // time-out.
        if (_readTimedOut) {
          readTimedOut();
          return true;
        }
      }
      // The flag is cleared even when no write remains, so a stale time-out never hits a later
      // write.
      if (_writeTimedOut) {
        _writeTimedOut = false;
        if (!_writes.empty()) {
          writeTimedOut();
          return true;
        }
      }
      if (_closeAfterWrites && _writes.empty()) {
        closeNow(std::nullopt);
        return true;
      }
      if (_peerClosed) {
        // An empty error string is how the delegate learns that the peer simply closed.
        closeNow(std::string());
        return true;
      }
      return false;
    }
    if (_state == State::Closing) {
      if (_willError) {
        std::string error = std::move(*_willError);
        _willError.reset();
        // didDisconnect is left to the next step.
        deliver([&](AsyncSocketDelegate& d, AsyncSocket& s) { d.willDisconnectWithError(s, error); });
        return true;
      }
      _state = State::Closed;  // the delegate may connect again from didDisconnect
      deliver([&](AsyncSocketDelegate& d, AsyncSocket& s) { d.didDisconnect(s); });
      return true;
    }
    return false;
  }

  // ---- Reads ----

  size_t buffered() const { return _in.size() - _inStart; }

  // An exact read of length 0 is completable at once, with empty data.
  bool completable(const Read& read) const {
    return read.exact ? buffered() >= read.length : buffered() >= 1;
  }

  // The generation bump makes any time-out callback in progress ignore its answer. This is also
  // called with no reads left, just to stop the timer.
  void beginCurrentRead() {
    _readTimedOut = false;
    _readTimer->stop();
    ++_readGeneration;
    if (_reads.empty()) return;
    _readElapsed = _reads.front().timeout;
    startTimer(_readTimer, "socket.read", _reads.front().timeout);
  }

  void completeRead() {
    Read read = std::move(_reads.front());
    _reads.pop_front();
    size_t n = read.length;
    if (!read.exact)
      n = std::min({read.length ? read.length : buffered(), buffered(), AsyncSocket::bytesPerTurn()});
    SocketBuffer buffer = read.buffer ? std::move(read.buffer) : std::make_shared<std::vector<uint8_t>>();
    // The span handed to didRead covers only the bytes appended now, not what the buffer held
    // before.
    const size_t offset = buffer->size();
    const auto first = _in.begin() + static_cast<std::ptrdiff_t>(_inStart);
    buffer->insert(buffer->end(), first, first + static_cast<std::ptrdiff_t>(n));
    _inStart += n;
    compactInput();
    beginCurrentRead();
    // Consuming bytes freed room under the limit, so more can be taken from Qt.
    pull(_peerClosed);
    const long tag = read.tag;
    deliver([&](AsyncSocketDelegate& d, AsyncSocket& s) {
      d.didRead(s, std::span<const uint8_t>(buffer->data() + offset, n), tag);
    });
  }

  void readTimedOut() {
    _readTimedOut = false;
    const Read& read = _reads.front();
    const long tag = read.tag;
    // A read of whatever has arrived can only time out with nothing buffered, so it reports 0.
    const size_t done = read.exact ? std::min(buffered(), read.length) : 0;
    const Duration elapsed = _readElapsed;
    const uint64_t generation = _readGeneration;
    Duration extension(0);
    deliver([&](AsyncSocketDelegate& d, AsyncSocket& s) {
      extension = d.shouldTimeoutRead(s, tag, elapsed, done);
    });
    // The delegate may have closed, reconnected or cleared the socket meanwhile.
    if (_state != State::Connected || _reads.empty() || generation != _readGeneration) return;
    if (extension.count() > 0) {
      // Example: a 5 s time-out extended by 2 s reports elapsed = 7 s on its next time-out.
      _readElapsed += extension;
      startTimer(_readTimer, "socket.read", extension);
    } else {
      closeNow(std::string("Read operation timed out"));
    }
  }

  // Takes bytes from Qt into our buffer, up to what the current read needs plus
  // a margin (`all`: everything Qt holds, once the peer has closed).
  void pull(bool all) {
    if (!_socket) return;
    size_t limit = kBufferedBeyondRead;
    // Example: with a 4 MiB exact read at the front and 1 MiB buffered, there is room for 4 MiB
    // more.
    if (!_reads.empty() && _reads.front().exact) limit += _reads.front().length;
    while (true) {
      const qint64 available = _socket->bytesAvailable();
      if (available <= 0) return;
      size_t room = all ? static_cast<size_t>(available) : (buffered() < limit ? limit - buffered() : 0);
      if (room == 0) return;
      size_t take = std::min(room, static_cast<size_t>(available));
      // Consumed bytes are reclaimed before _in grows.
      compactInput();
      const size_t old = _in.size();
      _in.resize(old + take);
      const qint64 got = _socket->read(reinterpret_cast<char*>(_in.data() + old), static_cast<qint64>(take));
      // Shrinks to what Qt actually gave. A failed read counts as zero and ends the loop.
      _in.resize(old + static_cast<size_t>(std::max<qint64>(got, 0)));
      if (got <= 0) return;
    }
  }

  // The consumed prefix is erased only when at least half of _in is consumed, so repeated small
  // reads avoid a copy each time. Example: size 1000 with _inStart 600 is erased; with _inStart
  // 300 it is kept.
  void compactInput() {
    if (_inStart == 0) return;
    if (_inStart == _in.size()) {
      _in.clear();
      _inStart = 0;
    } else if (_inStart >= _in.size() / 2) {
      _in.erase(_in.begin(), _in.begin() + static_cast<std::ptrdiff_t>(_inStart));
      _inStart = 0;
    }
  }

  // ---- Writes ----

  void handWritesToQt() {
    if (!_socket || _peerClosed) return;  // the buffered reads are served first
    for (Write& w : _writes) {
      // Each write is handed over once, then its local copy is released.
      if (w.handed) continue;
      w.handed = true;
      if (w.size == 0) continue;
      const qint64 taken =
          _socket->write(reinterpret_cast<const char*>(w.bytes.data()), static_cast<qint64>(w.size));
      std::vector<uint8_t>().swap(w.bytes);
      // A partial take counts as a failure of the whole connection.
      if (taken != static_cast<qint64>(w.size)) {
        failSoon("Write failed: " + _socket->errorString().toStdString());
        return;
      }
    }
  }

  // Completes empty writes that have reached the front.
  void settleWrites() {
    bool frontChanged = false;
    // Empty writes never produce bytesWritten, so they complete here once handed and at the front.
    while (!_writes.empty() && _writes.front().handed && _writes.front().size == 0) {
      _written.push_back(_writes.front().tag);
      _writes.pop_front();
      frontChanged = true;
    }
    if (frontChanged) beginCurrentWrite();
    // A step is needed for pending didWrite tags, or for the close once writes have drained.
    if (!_written.empty() || (_closeAfterWrites && _writes.empty())) schedule();
  }

  void beginCurrentWrite() {
    _writeTimedOut = false;
    _writeTimer->stop();
    ++_writeGeneration;
    // Writes queued before didConnect get their timer only when process() starts I/O.
    if (_writes.empty() || !_ioStarted) return;
    _writeElapsed = _writes.front().timeout;
    startTimer(_writeTimer, "socket.write", _writes.front().timeout);
  }

  void writeTimedOut() {
    const Write& write = _writes.front();
    const long tag = write.tag;
    // Bytes confirmed by bytesWritten, not bytes handed to Qt.
    const size_t done = write.done;
    const Duration elapsed = _writeElapsed;
    const uint64_t generation = _writeGeneration;
    Duration extension(0);
    deliver([&](AsyncSocketDelegate& d, AsyncSocket& s) {
      extension = d.shouldTimeoutWrite(s, tag, elapsed, done);
    });
    if (_state != State::Connected || _writes.empty() || generation != _writeGeneration) return;
    if (extension.count() > 0) {
      _writeElapsed += extension;
      startTimer(_writeTimer, "socket.write", extension);
    } else {
      closeNow(std::string("Write operation timed out"));
    }
  }

  // ---- Closing ----

  // Closes at once. With `willError` the delegate hears willDisconnectWithError
  // first; didDisconnect follows while a delegate is attached.
  void closeNow(std::optional<std::string> willError) {
    // Only an open or opening connection closes, so repeated calls do nothing.
    if (_state != State::Connecting && _state != State::Connected) return;
    // The Qt socket goes first so that no further signal can arrive.
    dropQtSocket();
    _connectTimer->stop();
    resetConnection(false);
    if (delegate()) {
      _state = State::Closing;
      _willError = std::move(willError);
      schedule();
    } else {
      _state = State::Closed;
    }
  }

  // Only connectToHost keeps the queues; every close clears them.
  void resetConnection(bool keepQueued) {
    if (!keepQueued) {
      _reads.clear();
      _writes.clear();
    }
    _written.clear();
    _in.clear();
    _inStart = 0;
    _readTimer->stop();
    _writeTimer->stop();
    _readTimedOut = _writeTimedOut = false;
    _connectPending = false;
    _ioStarted = false;
    _peerClosed = false;
    _closeAfterWrites = false;
    _failure.reset();
    _willError.reset();
    _peerHost.clear();
    _peerPort = 0;
    _localPort = 0;
  }

  void dropQtSocket() {
    if (!_socket) return;
    QTcpSocket* socket = _socket;
    // _socket is cleared and all connections are removed before abort(), so nothing abort emits
    // reaches the handlers.
    _socket = nullptr;
    QObject::disconnect(socket, nullptr, nullptr, nullptr);
    socket->abort();
    delete socket;
  }

  QTcpSocket* _socket = nullptr;
  QTimer* _connectTimer;
  QTimer* _readTimer;
  QTimer* _writeTimer;

  State _state = State::Idle;
  std::deque<Read> _reads;
  std::deque<Write> _writes;
  std::deque<long> _written;  // completed writes not yet reported
  std::vector<uint8_t> _in;   // received bytes; those before _inStart are used
  size_t _inStart = 0;

  bool _connectPending = false;  // connected, didConnect not yet delivered
  bool _ioStarted = false;       // didConnect delivered: reads and writes run
  bool _peerClosed = false;
  bool _closeAfterWrites = false;
  bool _readTimedOut = false;
  bool _writeTimedOut = false;
  Duration _readElapsed{0};
  SteadyTime _lastReceived{};
  Duration _writeElapsed{0};
  // Bumped whenever a new read or write becomes current; a time-out callback compares them to see
  // if its operation is still the current one.
  uint64_t _readGeneration = 0;
  uint64_t _writeGeneration = 0;
  std::optional<std::string> _failure;    // an error noted by a Qt event or a timer
  std::optional<std::string> _willError;  // willDisconnectWithError still to deliver

  std::string _peerHost;
  uint16_t _peerPort = 0;
  uint16_t _localPort = 0;
};

AsyncSocket::AsyncSocket(AsyncSocketDelegate* delegate)
    : SocketFront(std::make_shared<Impl>(this, delegate)) {}

AsyncSocket::Impl& AsyncSocket::impl() const {
  return machinery<Impl>();
}

bool AsyncSocket::connectToHost(const std::string& host, uint16_t port, Duration timeout,
                                std::string* error) {
  return impl().connectToHost(host, port, timeout, error);
}

void AsyncSocket::readDataToLength(size_t length, Duration timeout, long tag, SocketBuffer buffer) {
  impl().queueRead(Impl::Read{true, length, timeout, tag, std::move(buffer)});
}

// Never less than 1, so reads of whatever has arrived always make progress even if Timing yields 0
// or less.
size_t AsyncSocket::bytesPerTurn() {
  const int bytes = Timing::current()->count("socket.bytesPerTurn", kBytesPerTurn);
  return static_cast<size_t>(std::max(bytes, 1));
}

void AsyncSocket::readData(Duration timeout, long tag, SocketBuffer buffer, size_t maxLength) {
  // maxLength travels in `length`; exact is false.
  impl().queueRead(Impl::Read{false, maxLength, timeout, tag, std::move(buffer)});
}

void AsyncSocket::writeData(std::vector<uint8_t> bytes, Duration timeout, long tag) {
  impl().queueWrite(std::move(bytes), timeout, tag);
}

void AsyncSocket::writeData(std::string_view text, Duration timeout, long tag) {
  impl().queueWrite(std::vector<uint8_t>(text.begin(), text.end()), timeout, tag);
}

void AsyncSocket::disconnect() {
  impl().disconnect();
}

void AsyncSocket::disconnectAfterWriting() {
  impl().disconnectAfterWriting();
}

bool AsyncSocket::isConnected() const {
  return impl().isConnected();
}

std::string AsyncSocket::connectedHost() const {
  return impl().connectedHost();
}

uint16_t AsyncSocket::connectedPort() const {
  return impl().connectedPort();
}

uint16_t AsyncSocket::localPort() const {
  return impl().localPort();
}

SteadyTime AsyncSocket::lastReceived() const {
  return impl().lastReceived();
}

}  // namespace platform
