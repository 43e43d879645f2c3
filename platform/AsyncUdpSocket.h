#pragma once
// An asynchronous UDP socket: bind, broadcast, send datagrams with a "did send"
// or "did not send" event, receive whole datagrams with a time-out, close once.
//
// Threads: a socket belongs to the thread that made it (the main thread in this
// system) and is used only there. That thread must run an event loop: every
// callback arrives on it through the event loop, at most one per turn, never
// from inside the call that caused it.
//
// Time-outs: callers pass the system's own (production) durations; the socket
// scales its receive timer through `Timing::current()->delay("udp.receive", ...)`.
// A time-out of zero or less means "no time-out".
//
// Receives are served first in, first out; a receive's timer starts when it
// becomes the current one. Datagrams that arrive while no receive is queued wait
// in the system until one is.
//
// Lifetime: the delegate is not owned; whoever owns the socket detaches it
// (`setDelegate(nullptr)`) or destroys the socket before the delegate goes.
// Destroying the socket closes it without any callback. Inside any callback the
// delegate may close, detach or destroy the socket: the machinery behind it stays
// alive until that callback has returned.
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/SocketFront.h"
#include "platform/Timing.h"

namespace platform {

class AsyncUdpSocket;

// Callbacks of a UDP socket, all optional, all on the socket's thread through its
// event loop. The first argument is the reporting socket.
class AsyncUdpSocketDelegate {
 public:
  virtual ~AsyncUdpSocketDelegate() = default;
  // A datagram has been handed to the system.
  virtual void onUdpSocketDidSendData(AsyncUdpSocket& socket, long tag) { (void)socket, (void)tag; }
  // A datagram could not be sent (bad address, no route, refused broadcast, ...).
  virtual void onUdpSocketDidNotSendData(AsyncUdpSocket& socket, long tag, const std::string& error) {
    (void)socket, (void)tag, (void)error;
  }
  // A whole datagram for the current receive. `host` is the sender's address as
  // text (dotted for IPv4). Answer true when the datagram is taken: the receive
  // is then complete. False drops the datagram and the receive keeps waiting.
  virtual bool onUdpSocketDidReceiveData(AsyncUdpSocket& socket, std::span<const uint8_t> data, long tag,
                                         const std::string& host, uint16_t port) {
    (void)socket, (void)data, (void)tag, (void)host, (void)port;
    return true;
  }
  // The current receive has ended without a datagram (time-out).
  virtual void onUdpSocketDidNotReceiveData(AsyncUdpSocket& socket, long tag, const std::string& error) {
    (void)socket, (void)tag, (void)error;
  }
  // The socket has closed; sent once, after `close`.
  virtual void onUdpSocketDidClose(AsyncUdpSocket& socket) { (void)socket; }
};

// Destroying it closes without any callback; not copyable. `delegate` and
// `setDelegate` come from SocketFront: none silences the socket: pending
// callbacks are dropped.
class AsyncUdpSocket : public SocketFront<AsyncUdpSocket, AsyncUdpSocketDelegate> {
 public:
  explicit AsyncUdpSocket(AsyncUdpSocketDelegate* delegate = nullptr);

  // Binds to `port` (0: any free port) on every IPv4 address, or on `host` (an
  // address text). Sending or enabling broadcast binds to a free port by itself.
  bool bindToPort(uint16_t port, std::string* error = nullptr);
  bool bindToAddress(const std::string& host, uint16_t port, std::string* error = nullptr);
  // Allows (or forbids) sending to broadcast addresses.
  bool enableBroadcast(bool enable, std::string* error = nullptr);
  // The bound port; 0 while unbound or closed.
  uint16_t localPort() const;

  // Sends one datagram to `host` (an address text, e.g. "255.255.255.255") and
  // `port`; `onUdpSocketDidSendData` or `onUdpSocketDidNotSendData` follows with
  // `tag`. Ignored once the socket is closed.
  void sendData(std::vector<uint8_t> data, const std::string& host, uint16_t port, long tag);
  // Queues a receive of one whole datagram.
  void receiveWithTimeout(Duration timeout, long tag);

  // Closes at once, dropping queued receives and undelivered send events;
  // `onUdpSocketDidClose` follows once. Later calls do nothing.
  void close();
  bool isClosed() const;

  class Impl;

 private:
  Impl& impl() const;
};

}  // namespace platform
