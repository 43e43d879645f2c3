#pragma once
// An asynchronous TCP client socket: connect with a time-out, FIFO writes, FIFO
// reads of an exact length or of whatever has arrived, time-outs that the
// delegate may extend, and a close after pending writes.
//
// Threads: a socket belongs to the thread that made it (the main thread in this
// system) and is used only there. That thread must run an event loop: every
// callback arrives on it through the event loop, one callback per turn, never
// from inside the call that caused it (a read whose bytes are already buffered
// still completes on a later turn, so a stream of frames never recurses).
//
// Time-outs: callers pass the system's own (production) durations; the socket
// scales each timer through `Timing::current()->delay(name, duration)` with the
// names "socket.connect", "socket.read" and "socket.write" (extensions too).
// What the delegate sees (`elapsed`, its own extensions) stays in production
// units. A time-out of zero or less means "no time-out".
//
// Lifetime: the delegate is not owned; whoever owns the socket detaches it
// (`setDelegate(nullptr)`) or destroys the socket before the delegate goes.
// Destroying the socket closes it silently. Inside any callback the delegate may
// drop, close, detach or destroy the socket: the machinery behind it stays alive
// until that callback has returned, and nothing more is delivered once the
// socket is destroyed or detached.
//
// Bounds: a read of an exact length above `kMaxReadLength` (16 MiB) ends the
// connection with an error; received bytes not yet asked for are buffered up to
// about 1 MiB beyond the current read, after which the socket stops taking bytes
// from the system (the peer is slowed by TCP, and its close is noticed once the
// buffered bytes have been read).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/SocketFront.h"
#include "platform/Timing.h"

namespace platform {

class AsyncSocket;

// A buffer that reads append to. Shared, so that a read pending on the socket
// keeps it alive even if its owner lets go of it.
using SocketBuffer = std::shared_ptr<std::vector<uint8_t>>;

// Callbacks of a socket, all optional, all on the socket's thread through its
// event loop. The first argument is the reporting socket.
class AsyncSocketDelegate {
 public:
  virtual ~AsyncSocketDelegate() = default;

  // The connection is up. `host` is the peer's address as text. The connect
  // time-out is already stopped: the delegate may block in here.
  virtual void didConnect(AsyncSocket& socket, const std::string& host, uint16_t port) {
    (void)socket, (void)host, (void)port;
  }
  // The connection is ending: after a failed or timed-out connect, a time-out,
  // an error or the peer's close. `error` describes it; it is empty when the peer
  // simply closed the connection. `didDisconnect` follows. Not sent for a close
  // the owner asked for (`disconnect`, `disconnectAfterWriting`).
  virtual void willDisconnectWithError(AsyncSocket& socket, const std::string& error) {
    (void)socket, (void)error;
  }
  // The connection is closed (or a connect attempt has ended). The socket may be
  // connected again from here.
  virtual void didDisconnect(AsyncSocket& socket) { (void)socket; }
  // A read has completed. Its bytes were appended to the read's buffer; `data`
  // views them there (valid until that buffer is changed).
  virtual void didRead(AsyncSocket& socket, std::span<const uint8_t> data, long tag) {
    (void)socket, (void)data, (void)tag;
  }
  // A write has been handed over to the system in full.
  virtual void didWrite(AsyncSocket& socket, long tag) { (void)socket, (void)tag; }
  // The current read has not completed in time. `elapsed` is the sum of its
  // time-out and of the extensions given so far, `bytesDone` how many of its
  // bytes have arrived. A positive answer extends the same read by that much,
  // keeping its bytes; otherwise the socket disconnects with an error.
  virtual Duration shouldTimeoutRead(AsyncSocket& socket, long tag, Duration elapsed, size_t bytesDone) {
    (void)socket, (void)tag, (void)elapsed, (void)bytesDone;
    return Duration(0);
  }
  // The same for the current write (`bytesDone` of it handed to the system).
  virtual Duration shouldTimeoutWrite(AsyncSocket& socket, long tag, Duration elapsed, size_t bytesDone) {
    (void)socket, (void)tag, (void)elapsed, (void)bytesDone;
    return Duration(0);
  }
};

// Destroying it closes the connection without any callback; not copyable.
// `delegate` and `setDelegate` come from SocketFront: a delegate set to none
// silences the socket: callbacks still pending are dropped, and only events
// after a new delegate is set reach that delegate.
class AsyncSocket : public SocketFront<AsyncSocket, AsyncSocketDelegate> {
 public:
  // The longest read of an exact length.
  static constexpr size_t kMaxReadLength = 16u * 1024u * 1024u;

  explicit AsyncSocket(AsyncSocketDelegate* delegate = nullptr);

  // Starts connecting. Refuses at once (false, with `error` filled in when given)
  // when no delegate is set, the host is empty, or the socket is connecting,
  // connected or still reporting its last close. Otherwise the outcome arrives
  // as `didConnect`, or as `willDisconnectWithError` then `didDisconnect`.
  bool connectToHost(const std::string& host, uint16_t port, Duration timeout, std::string* error = nullptr);

  // Reads exactly `length` bytes and appends them to `buffer` (a fresh buffer
  // when none is given). A length above `kMaxReadLength` ends the connection
  // with an error.
  void readDataToLength(size_t length, Duration timeout, long tag, SocketBuffer buffer = nullptr);
  // Reads whatever has arrived, at least one byte and at most `maxLength` (zero:
  // all that is buffered) and at most `bytesPerTurn()`, and appends it to
  // `buffer`.
  void readData(Duration timeout, long tag, SocketBuffer buffer = nullptr, size_t maxLength = 0);

  // The most one read of whatever has arrived takes in one turn of the event
  // loop (Timing count "socket.bytesPerTurn", 256 KiB in production), so a
  // fast stream leaves the loop free to run timers and other sockets between
  // its reads.
  static size_t bytesPerTurn();

  // Queues bytes for writing; `didWrite(tag)` once they are all handed to the
  // system. A write that times out (and is not extended) ends the connection
  // with an error.
  void writeData(std::vector<uint8_t> bytes, Duration timeout, long tag);
  void writeData(std::string_view text, Duration timeout, long tag);

  // Reads and writes may be queued before connecting or while connecting; they
  // start once `didConnect` has been delivered. Reads and writes queued while
  // the socket is reporting its close, or after `disconnectAfterWriting`, are
  // dropped.

  // Closes at once, dropping pending reads and writes; `didDisconnect` follows
  // while a delegate is attached (nothing when the socket was not connecting or
  // connected).
  void disconnect();
  // Takes no further reads or writes, drops pending reads, and closes once the
  // pending writes are handed to the system; then `didDisconnect`.
  void disconnectAfterWriting();

  // Connected (and not yet closed by either side as far as the socket knows).
  bool isConnected() const;
  // The peer's address and port while connected; empty and 0 otherwise.
  std::string connectedHost() const;
  uint16_t connectedPort() const;
  // Our own port while connected; 0 otherwise.
  uint16_t localPort() const;
  // When bytes last came from the peer on the current connection (when it
  // connected, before any), on the timing's steady clock. Bytes count when
  // they arrive, whether or not a read has asked for them yet.
  SteadyTime lastReceived() const;

  class Impl;

 private:
  Impl& impl() const;
};

}  // namespace platform
