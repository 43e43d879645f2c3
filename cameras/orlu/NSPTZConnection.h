#pragma once
// The pan-tilt-zoom connection of an Orlu channel: one TCP connection that stays
// open between commands, with HTTP/1.0 written by hand. On connecting it writes
// an opening request (the request's method and URL, "Authorization: Basic" of
// the URL's user and password, "(null)" for a missing one) and waits for any
// reply bytes; from then on every `relativePan` writes two "POST /ptz" requests,
// a movement body and a zoom body, whose replies are read and dropped. Commands made
// while the connection is not up, or before the opening reply has arrived, are
// dropped.
//
// Bodies: "cmdMoveSTOP" when pan and tilt are both 0, else
// "cmdMove<H><V>=<|p|>,<|t|>" (H "Right"/"Left", V "Up"/"Down", a word left
// out when its value truncates to 0, numbers "%.0f"); then "cmdZoom=TELE,<z>",
// "cmdZoom=WIDE,<-z>" or "cmdZoom=STOP".
//
// Time-outs: connect, the opening reply and every write "socket.connect",
// "socket.read", "socket.write" of 10 s (scaled by the socket).
//
// Threads: made, used, reporting and dropped on the main thread (its socket's
// thread); an owner that may end on another thread hands it there
// (platform/ReleaseOnMainThread).
// The delegate is called on that thread, once, when the connection ends.
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "cameras/orlu/OrluUrl.h"
#include "platform/AsyncSocket.h"

namespace cameras {

class NSPTZConnection;

class NSPTZConnectionDelegate {
 public:
  virtual ~NSPTZConnectionDelegate() = default;
  virtual void connectionDidFinishLoading(NSPTZConnection& connection) { (void)connection; }
  virtual void connectionDidFailWithError(NSPTZConnection& connection, const std::string& error) {
    (void)connection, (void)error;
  }
};

class NSPTZConnection : public platform::AsyncSocketDelegate,
                        public std::enable_shared_from_this<NSPTZConnection> {
 public:
  static constexpr long kTagOpening = 100;
  static constexpr long kTagCommand = 101;
  static constexpr long kTagDrain = 102;

  // `url` is the channel's pan-tilt-zoom URL; `method` "POST".
  NSPTZConnection(std::string url, std::string method, std::weak_ptr<NSPTZConnectionDelegate> delegate);
  ~NSPTZConnection() override;

  static std::shared_ptr<NSPTZConnection> connectionWithRequest(
      std::string url, std::string method, std::weak_ptr<NSPTZConnectionDelegate> delegate);
  static bool canHandleRequest(const std::string&) { return true; }

  // Connects to the URL's host and port when no socket exists yet. A URL that
  // cannot be used ends the connection as failed (on a later turn).
  void start();
  // Disconnects and drops the socket; silent.
  void cancel();
  // A socket exists.
  bool Connected() const;
  // Connected and the opening reply has arrived: commands go out.
  bool ready() const { return _socket && _socket->isConnected() && _openingAnswered && !_WAITING_RESPONSE; }
  const std::string& originalRequest() const { return _url; }
  const std::string& currentRequest() const { return _url; }

  void relativePan(float pan, float tilt, float zoom);
  void resetPanTiltZoom(bool) {}
  void absolutePan(float, float, float) {}
  void panTiltToScreenLocation(float, float, float) {}

  // The two bodies of a movement.
  static std::string movementBody(float pan, float tilt);
  static std::string zoomBody(float zoom);
  // The request text of a command body.
  std::string commandRequest(const std::string& body) const;
  std::string openingRequest() const;

  // AsyncSocketDelegate
  void didConnect(platform::AsyncSocket& socket, const std::string& host, uint16_t port) override;
  void willDisconnectWithError(platform::AsyncSocket& socket, const std::string& error) override;
  void didDisconnect(platform::AsyncSocket& socket) override;
  void didRead(platform::AsyncSocket& socket, std::span<const uint8_t> data, long tag) override;
  void didWrite(platform::AsyncSocket& socket, long tag) override;

 private:
  void fnSend(const std::string& body, long tag);
  void ended();

  std::mutex _mutex;
  std::string _url;
  std::string _method;
  std::optional<OrluUrl> _parsed;
  std::weak_ptr<NSPTZConnectionDelegate> _delegate;
  std::unique_ptr<platform::AsyncSocket> _socket;
  bool _WAITING_RESPONSE = false;
  bool _openingAnswered = false;
  std::optional<std::string> _error;
  bool _ended = false;
};

// "%.0f" of a value, as the platform's formatter writes it.
std::string formatNoDecimals(double value);

}  // namespace cameras
