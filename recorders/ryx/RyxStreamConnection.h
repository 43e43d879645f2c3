#pragma once
// What the live and the playback client of the maker recorders share: one raw
// TCP stream connection to the recorder (an asynchronous socket), the
// hand-written stream request, the read loop that feeds a MavStreamParser, and
// the rule that a stream which has delivered no byte for "recorder.streamSilence"
// (30 s) is lost (unless the subclass says it may stay silent, as a paused
// playback may).
//
// Threads: the socket lives on the main thread. Socket work (opening, closing,
// reading, writing) runs there; requests that wait (logins, identifiers) run on
// the global queue and continue on the main thread (`requestThenMain`); the subclasses' public operations
// that touch it post themselves to the main queue when called from another thread. Socket events reach the
// subclass hooks on the main thread. A connection must be owned by a std::shared_ptr; it may be released on
// any thread (a socket still held is then closed on the main thread).
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "core/Text.h"
#include "platform/AsyncSocket.h"
#include "platform/Dispatch.h"
#include "recorders/ryx/MavStreamParser.h"
#include "recorders/ryx/RyxError.h"
#include "recorders/ryx/RyxFamily.h"

namespace recorders {

class RyxStreamConnection : public std::enable_shared_from_this<RyxStreamConnection>,
                            protected MavStreamParser::Sink {
 public:
  ~RyxStreamConnection() override;
  RyxStreamConnection(const RyxStreamConnection&) = delete;
  RyxStreamConnection& operator=(const RyxStreamConnection&) = delete;

  RyxFamily family() const { return _family; }
  const std::string& host() const { return _host; }
  uint16_t port() const { return _port; }
  // The socket time-out in seconds (production units; the socket scales it).
  double timeout() const { return _timeout; }

 protected:
  RyxStreamConnection(RyxFamily family, MavStreamParser::Mode mode, std::string host, uint16_t port,
                      core::OptString user, core::OptString password, double timeoutSeconds);

  // Runs `task` now on the main thread, or posts it there (keeping this object
  // alive) from another thread.
  void onMain(std::function<void()> task);

  // Runs `work` (requests that wait) on the global queue, keeping this connection
  // alive, then `then` with its result on the main thread, but only while the
  // socket that was current when it began is still current and connected (a
  // `stop`, `disconnect` or a new connection meanwhile drops the continuation).
  // Call on the main thread.
  template <class Work, class Then>
  void requestThenMain(Work work, Then then) {
    auto self = shared_from_this();
    const uint64_t generation = _generation;
    platform::requestThenMain(std::move(work),
                              [self, generation, then = std::move(then)](auto&&... result) mutable {
                                if (self->_generation != generation || !self->socketConnected()) return;
                                then(std::forward<decltype(result)>(result)...);
                              });
  }

  // Main thread only from here on.
  bool holdsSocket() const { return _socket != nullptr; }
  bool socketConnected() const { return _socket && _socket->isConnected(); }
  // Drops any socket (silently) and starts connecting a new one to host and
  // port with the time-out; false (with the socket's reason) when it refuses at once.
  bool openSocket(std::string* error);
  // Detaches the socket (no more events) and closes it; with `keep` the closed
  // socket stays held, otherwise it is dropped.
  void closeSocket(bool keep);
  // Ends the connection as a failure: the socket closes and the disconnected
  // hook follows through the event loop.
  void failConnection();
  // Writes "GET <path> HTTP/1.0\r\n" (write tag 0) and the header block (tag 1);
  // once tag 1 is written the parser starts over and the read loop begins.
  void writeStreamRequest(const std::string& path);

  // Hooks, on the main thread.
  virtual void streamDidConnect() = 0;
  virtual void streamDidCutFrame(std::span<const uint8_t> payload, std::span<const uint8_t> header,
                                 int32_t infoType) = 0;
  // The stream broke the format ("Unknown Error!"); the connection then ends
  // as a failure (`streamDidDisconnect` follows).
  virtual void streamDidFail(const RyxError& error) = 0;
  // The recorder answered the stream request with a status other than 200; no
  // read is pending.
  virtual void streamWasRefused() = 0;
  // Playback: the recording has ended; no read is pending.
  virtual void streamDidEnd() {}
  // The socket has closed (by the peer, an error, a time-out or `failConnection`).
  // The socket is still held; the hook usually drops it (`closeSocket(false)`).
  virtual void streamDidDisconnect() = 0;
  // Whether the stream may deliver nothing for as long as it likes.
  virtual bool streamMayStaySilent() const { return false; }

  const RyxFamily _family;
  const std::string _host;
  const uint16_t _port;
  const core::OptString _user;
  const core::OptString _password;
  const double _timeout;
  MavStreamParser _parser;

 private:
  class Link;
  friend class Link;

  bool parserDidCutFrame(std::span<const uint8_t> payload, std::span<const uint8_t> header,
                         int32_t infoType) override;
  bool isCurrent(const platform::AsyncSocket& socket) const;
  void readStream();
  void socketDidConnect(platform::AsyncSocket& socket);
  void socketDidWrite(platform::AsyncSocket& socket, long tag);
  void socketDidRead(platform::AsyncSocket& socket);
  platform::Duration socketShouldTimeoutRead(platform::AsyncSocket& socket);
  void socketDidDisconnect(platform::AsyncSocket& socket);

  std::shared_ptr<Link> _link;
  std::unique_ptr<platform::AsyncSocket> _socket;
  bool _reading = false;     // the read loop runs on the current socket
  uint64_t _generation = 0;  // counts sockets opened and closed
  std::chrono::steady_clock::time_point _lastByte;
};

}  // namespace recorders
