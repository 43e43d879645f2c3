/*
 * Wraps a QUdpSocket behind AsyncUdpSocket. It binds on demand: explicitly through bind, or else
 * to any IPv4 address on a port the system picks, at the first send, receive or broadcast change.
 * Sends happen at once, but their outcome is queued as an event. Receives queue with their
 * time-outs and are served by process(), which delivers one queued event or one datagram per call,
 * events first. close() shuts everything down and leaves onUdpSocketDidClose as the only pending
 * event.
 */
#include "platform/AsyncUdpSocket.h"

#include <QHostAddress>
#include <QNetworkDatagram>
#include <QTimer>
#include <QUdpSocket>
#include <cctype>
#include <deque>
#include <functional>

#include <sys/socket.h>

#include "platform/SocketStepper.h"

namespace platform {
namespace {

// An address text: digits, hexadecimal letters, dots and colons only (Qt would
// quietly trim spaces and line ends).
bool parseAddress(const std::string& text, QHostAddress& address) {
  // Rejected because Qt's setAddress returns false for it.
  if (text.empty()) return false;
  for (char c : text)
    if (!std::isxdigit(static_cast<unsigned char>(c)) && c != '.' && c != ':') return false;
  // Characters that pass the filter can still form an invalid address; Qt's verdict decides.
  return address.setAddress(QString::fromStdString(text));
}

// Dotted text for IPv4 (also when the system reports an IPv4-mapped address).
std::string addressText(const QHostAddress& address) {
  bool isV4 = false;
  // Succeeds for plain IPv4 and for IPv4-mapped IPv6 addresses, which are then printed in dotted
  // form.
  quint32 v4 = address.toIPv4Address(&isV4);
  if (isV4) return QHostAddress(v4).toString().toStdString();
  return address.toString().toStdString();
}

}  // namespace

class AsyncUdpSocket::Impl : public SocketStepper<AsyncUdpSocket, AsyncUdpSocketDelegate> {
 public:
  using Event = std::function<void(AsyncUdpSocketDelegate&, AsyncUdpSocket&)>;

  // `id` tells apart receives queued one after another, so a timer or a delegate's answer applies
  // only to the one it was meant for.
  struct Receive {
    uint64_t id;
    Duration timeout;
    long tag;
  };

  Impl(AsyncUdpSocket* owner, AsyncUdpSocketDelegate* delegate)
      : SocketStepper("AsyncUdpSocket", owner, delegate), _receiveTimer(makeStepTimer(_receiveTimedOut)) {}

  ~Impl() override { dropQtSocket(); }

  void detachOwner() override {
    // Marks the socket closed without queuing onUdpSocketDidClose.
    forgetOwner();
    shutDown();
  }

  void setDelegate(AsyncUdpSocketDelegate* delegate) override {
    replaceDelegate(delegate);
    // Clearing the delegate drops events not yet delivered.
    if (!delegate) _events.clear();
  }

  bool bind(const QHostAddress& address, uint16_t port, std::string* error) {
    checkThread("bind");
    if (_closed) return failWith(error, "the socket is closed");
    if (_socket && _socket->state() == QAbstractSocket::BoundState) return failWith(error, "already bound");
    ensureQtSocket();
    // The socket is created on first use and kept after a failed bind, so a later bind can retry.
    if (!_socket->bind(address, port)) return failWith(error, _socket->errorString().toStdString());
    // Applied after binding because only a bound socket has a descriptor. Its result is ignored
    // here.
    applyBroadcast();
    return true;
  }

  bool ensureBound(std::string* error) {
    if (_closed) return failWith(error, "the socket is closed");
    if (_socket && _socket->state() == QAbstractSocket::BoundState) return true;
    // Port 0 lets the system choose the port.
    return bind(QHostAddress(QHostAddress::AnyIPv4), 0, error);
  }

  bool enableBroadcast(bool enable, std::string* error) {
    checkThread("enableBroadcast");
    // Stored first, so a bind inside ensureBound already applies it. _broadcast starts out true.
    _broadcast = enable;
    if (!ensureBound(error)) return false;
    if (!applyBroadcast()) return failWith(error, "the system refused the broadcast option");
    return true;
  }

  uint16_t localPort() const {
    if (_closed || !_socket || _socket->state() != QAbstractSocket::BoundState) return 0;
    return _socket->localPort();
  }

  void send(std::vector<uint8_t> data, const std::string& host, uint16_t port, long tag) {
    checkThread("sendData");
    // A closed socket drops the send with no callback.
    if (_closed) return;
    QHostAddress address;
    std::string error;
    if (!parseAddress(host, address)) {
      error = "not an address: " + host;
    } else if (ensureBound(&error)) {
      qint64 sent = _socket->writeDatagram(reinterpret_cast<const char*>(data.data()),
                                           static_cast<qint64>(data.size()), address, port);
      // A partial datagram counts as a failure, reported with Qt's error text.
      if (sent != static_cast<qint64>(data.size())) error = _socket->errorString().toStdString();
    }
    // The outcome is always reported through an event on a later step, never from inside this
    // call.
    if (error.empty())
      queueEvent([tag](AsyncUdpSocketDelegate& d, AsyncUdpSocket& s) { d.onUdpSocketDidSendData(s, tag); });
    else
      queueEvent([tag, error](AsyncUdpSocketDelegate& d, AsyncUdpSocket& s) {
        d.onUdpSocketDidNotSendData(s, tag, error);
      });
  }

  void receive(Duration timeout, long tag) {
    checkThread("receiveWithTimeout");
    if (_closed) return;
    std::string error;
    // A bind failure is only logged; no callback follows and nothing is queued.
    if (!ensureBound(&error)) {
      log("cannot receive: " + error);
      return;
    }
    // Ids start at 1, so the initial _timedReceive of 0 never matches a real receive.
    _receives.push_back(Receive{++_lastReceiveId, timeout, tag});
    schedule();
  }

  void close() {
    checkThread("close");
    if (_closed) return;
    shutDown();
    // Pending events are dropped before DidClose is queued, so DidClose is the only one left.
    _events.clear();
    queueEvent([](AsyncUdpSocketDelegate& d, AsyncUdpSocket& s) { d.onUdpSocketDidClose(s); });
  }

  bool isClosed() const { return _closed; }

 private:
  static bool failWith(std::string* error, const std::string& message) {
    if (error) *error = message;
    return false;
  }

  void ensureQtSocket() {
    if (_socket) return;
    _socket = new QUdpSocket();
    QObject::connect(_socket, &QUdpSocket::readyRead, _socket, [this] {
      // Qt stops announcing datagrams until one is read after each "ready
      // read"; a notice with nothing to read (a stale one) must be answered by
      // a read too, or no later datagram is ever announced.
      if (_socket && !_socket->hasPendingDatagrams()) {
        char none;
        // A zero-length read serves only to reset Qt's notice state.
        _socket->readDatagram(&none, 0);
      }
      schedule();
    });
  }

  bool applyBroadcast() {
    if (!_socket) return false;
    qintptr fd = _socket->socketDescriptor();
    if (fd < 0) return false;
    int value = _broadcast ? 1 : 0;
    // Sets SO_BROADCAST directly on the native descriptor and reports whether the system accepted
    // it.
    return ::setsockopt(static_cast<int>(fd), SOL_SOCKET, SO_BROADCAST, &value, sizeof value) == 0;
  }

  void dropQtSocket() {
    if (!_socket) return;
    QObject::disconnect(_socket, nullptr, nullptr, nullptr);
    _socket->close();
    delete _socket;  // only ever from a posted step or the owner's call, never inside a Qt signal
    _socket = nullptr;
  }

  void shutDown() {
    // Queued events are not cleared here, so the caller decides whether they are still delivered.
    _closed = true;
    _receives.clear();
    _receiveTimer->stop();
    _receiveTimedOut = false;
    dropQtSocket();
  }

  void queueEvent(Event event) {
    _events.push_back(std::move(event));
    schedule();
  }

  // True when it delivered something (more may follow).
  bool process() override {
    // Nothing is delivered once the owner is gone.
    if (!hasOwner()) return false;
    if (!_events.empty()) {
      Event event = std::move(_events.front());
      _events.pop_front();
      deliver(event);
      return true;
    }
    if (_closed || _receives.empty()) return false;

    Receive current = _receives.front();
    // The timer starts when a receive first reaches the front during a step; a new id gets a fresh
    // timer.
    if (_timedReceive != current.id) {
      _timedReceive = current.id;
      _receiveTimedOut = false;
      startTimer(_receiveTimer, "udp.receive", current.timeout);
    }
    if (_receiveTimedOut) {
      _receiveTimedOut = false;
      _receives.pop_front();
      deliver([tag = current.tag](AsyncUdpSocketDelegate& d, AsyncUdpSocket& s) {
        d.onUdpSocketDidNotReceiveData(s, tag, "Receive operation timed out");
      });
      return true;
    }
    // With no datagram waiting, the step ends and the next readyRead schedules another.
    if (!_socket || !_socket->hasPendingDatagrams()) return false;
    QNetworkDatagram datagram = _socket->receiveDatagram();
    if (!datagram.isValid()) return false;  // nothing readable after all: wait for the next arrival
    QByteArray bytes = datagram.data();
    std::string host = addressText(datagram.senderAddress());
    // A negative sender port from Qt is reported as 0.
    uint16_t port = datagram.senderPort() < 0 ? 0 : static_cast<uint16_t>(datagram.senderPort());
    bool taken = false;
    deliver([&](AsyncUdpSocketDelegate& d, AsyncUdpSocket& s) {
      taken = d.onUdpSocketDidReceiveData(
          s, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.constData()), bytes.size()),
          current.tag, host, port);
    });
    // Only a datagram the delegate accepts completes the receive; otherwise the same receive and
    // its timer stay. The id check skips the pop when the delegate closed the socket or the front
    // receive changed during the callback.
    if (taken && !_receives.empty() && _receives.front().id == current.id) {
      _receives.pop_front();
      _receiveTimer->stop();
      _receiveTimedOut = false;
    }
    return true;
  }

  QUdpSocket* _socket = nullptr;
  QTimer* _receiveTimer = nullptr;
  bool _broadcast = true;
  bool _closed = false;
  std::deque<Event> _events;
  std::deque<Receive> _receives;
  uint64_t _lastReceiveId = 0;
  uint64_t _timedReceive = 0;  // the receive whose timer runs
  bool _receiveTimedOut = false;
};

AsyncUdpSocket::AsyncUdpSocket(AsyncUdpSocketDelegate* delegate)
    : SocketFront(std::make_shared<Impl>(this, delegate)) {}

AsyncUdpSocket::Impl& AsyncUdpSocket::impl() const {
  return machinery<Impl>();
}

bool AsyncUdpSocket::bindToPort(uint16_t port, std::string* error) {
  // Binds on all IPv4 interfaces.
  return impl().bind(QHostAddress(QHostAddress::AnyIPv4), port, error);
}

bool AsyncUdpSocket::bindToAddress(const std::string& host, uint16_t port, std::string* error) {
  QHostAddress address;
  // Checked here so an invalid text never reaches Qt.
  if (!parseAddress(host, address)) {
    if (error) *error = "not an address: " + host;
    return false;
  }
  return impl().bind(address, port, error);
}

bool AsyncUdpSocket::enableBroadcast(bool enable, std::string* error) {
  return impl().enableBroadcast(enable, error);
}

uint16_t AsyncUdpSocket::localPort() const {
  return impl().localPort();
}

void AsyncUdpSocket::sendData(std::vector<uint8_t> data, const std::string& host, uint16_t port, long tag) {
  impl().send(std::move(data), host, port, tag);
}

void AsyncUdpSocket::receiveWithTimeout(Duration timeout, long tag) {
  impl().receive(timeout, tag);
}

void AsyncUdpSocket::close() {
  impl().close();
}

bool AsyncUdpSocket::isClosed() const {
  return impl().isClosed();
}

}  // namespace platform
