#pragma once
// The playback connection of an Orlu channel: one TCP connection with HTTP/1.0
// written by hand. On connecting it writes the opening request (the request's
// method and URL, "Authorization: Basic" of the URL's user and password,
// "(null)" for a missing one); its reply head is followed by a seek
// ("POST /playback" with "cmd=seek&t=<milliseconds>") and then by one
// "cmd=nextgop" after the other, each answered with a group of pictures as a
// multipart reply.
//
// Replies: every received byte is appended to one buffer; the command at the
// front of the queue (`PlaybackCommand` for the opening and seek replies,
// `GopCommand` for a group) takes what it recognises. The reader keeps stepping
// while a step makes progress and asks the socket for more bytes only when none
// does, so a whole group in one read is handled at once. A group is retired, and
// the next "cmd=nextgop" sent, once its last part has been delivered.
//
// Parts: each part's data and header fields reach the delegate as
// `connectionDidReceiveData` then `connectionDidReceiveResponse` (status 200,
// the part's fields), from a later main-queue turn.
//
// Time-outs: connect, every write and every wait for reply bytes "socket.connect",
// "socket.write", "socket.read" of 2 s (scaled by the socket); a time-out ends
// the connection with an error. A reply that breaks the parsers' bounds ends it
// with an error too.
//
// End: the delegate gets `connectionDidFailWithError` (after an error) or
// `connectionDidFinishLoading` (the peer closed), once. `cancel` is silent.
//
// Threads: made, used, reporting and dropped on the main thread (its socket's
// thread); an owner that may end on another thread hands it there
// (platform/ReleaseOnMainThread).
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "cameras/orlu/OrluUrl.h"
#include "cameras/parsers/GopCommand.h"
#include "cameras/parsers/PlaybackCommand.h"
#include "platform/AsyncSocket.h"
#include "platform/HttpResponse.h"
#include "platform/Timing.h"

namespace cameras {

class NSStreamConnection;

class NSStreamConnectionDelegate {
 public:
  virtual ~NSStreamConnectionDelegate() = default;
  virtual void connectionDidReceiveResponse(NSStreamConnection& connection,
                                            const platform::HttpResponse& response) {
    (void)connection, (void)response;
  }
  virtual void connectionDidReceiveData(NSStreamConnection& connection, std::span<const uint8_t> data) {
    (void)connection, (void)data;
  }
  virtual void connectionDidFinishLoading(NSStreamConnection& connection) { (void)connection; }
  virtual void connectionDidFailWithError(NSStreamConnection& connection, const std::string& error) {
    (void)connection, (void)error;
  }
};

class NSStreamConnection : public platform::AsyncSocketDelegate,
                           public PlaybackCommandDelegate,
                           public std::enable_shared_from_this<NSStreamConnection> {
 public:
  static constexpr long kTagSend = 0;
  static constexpr long kTagOpening = 100;
  static constexpr long kTagSeek = 103;
  static constexpr long kTagNextGop = 104;

  NSStreamConnection(std::string url, std::string method, std::vector<uint8_t> body,
                     std::weak_ptr<NSStreamConnectionDelegate> delegate);
  ~NSStreamConnection() override;

  static bool canHandleRequest(const std::string&) { return true; }

  // Connects to the URL's host and port when no socket exists yet.
  void start();
  // Disconnects and drops the socket; silent.
  void cancel();
  // A socket exists.
  bool Connected() const { return _socket != nullptr; }
  const std::string& originalRequest() const { return _url; }
  const std::string& currentRequest() const { return _url; }

  // Records the time; sends the seek when connected.
  void seekTo(platform::TimePoint time);
  // Posts the bytes as a "POST /playback" body; no reply is read.
  void send(std::span<const uint8_t> body);

  // A connection without a socket for the fuzz target and tests: it behaves as
  // if connected and its opening request written; `feed` hands it received
  // bytes; requests are not sent and parts reach the delegate at once.
  static std::shared_ptr<NSStreamConnection> offline(std::weak_ptr<NSStreamConnectionDelegate> delegate);
  // Received bytes, as a completed read; false once the connection has ended.
  bool feed(std::span<const uint8_t> bytes);
  size_t bufferedBytes() const { return _buffer.size(); }
  size_t queuedCommands() const { return _commandQueue.size(); }

  int32_t receivedFrames() const { return _receivedFrames; }
  int32_t frameCountInGop() const { return _frameCountInGop; }

  // "cmd=seek&t=<milliseconds since 1970, no decimals>".
  static std::string seekBody(platform::TimePoint time);
  std::string commandRequest(std::span<const uint8_t> body) const;
  std::string openingRequest() const;

  // AsyncSocketDelegate
  void didConnect(platform::AsyncSocket& socket, const std::string& host, uint16_t port) override;
  void willDisconnectWithError(platform::AsyncSocket& socket, const std::string& error) override;
  void didDisconnect(platform::AsyncSocket& socket) override;
  void didRead(platform::AsyncSocket& socket, std::span<const uint8_t> data, long tag) override;
  void didWrite(platform::AsyncSocket& socket, long tag) override;

  // PlaybackCommandDelegate
  void onReceiveData(std::span<const uint8_t> data) override;
  void onResponse(int64_t length, const HeaderMap& headers) override;

 private:
  void fnSend(std::span<const uint8_t> body, long tag);
  void fnSeek(platform::TimePoint time);
  void fnNextGop();
  void readMore(long tag);
  // Steps the front commands over the buffer; false when the connection ended.
  bool handleBuffer();
  void failWith(const std::string& error);
  void ended();

  std::string _url;
  std::string _method;
  std::vector<uint8_t> _body;
  std::optional<OrluUrl> _parsed;
  std::weak_ptr<NSStreamConnectionDelegate> _delegate;
  std::unique_ptr<platform::AsyncSocket> _socket;
  std::deque<std::unique_ptr<PlaybackCommand>> _commandQueue;
  platform::SocketBuffer _readBuffer;
  ByteBuffer _buffer;
  std::optional<std::string> _error;
  platform::TimePoint _lastSeekTime;
  int32_t _receivedFrames = 0;
  int32_t _frameCountInGop = 0;
  bool _reading = false;
  bool _ended = false;
  bool _cancelled = false;
  bool _offline = false;
  // The data of the part being delivered, until its header fields follow.
  std::vector<uint8_t> _pendingData;
};

}  // namespace cameras
