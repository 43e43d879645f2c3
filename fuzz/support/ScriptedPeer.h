#pragma once
// A device peer that answers each connection with the next reply of a script:
// the connections of the URL loading (through the URL connection's connector,
// over socket pairs, whatever host they name) and TCP connections to its
// listening port on 127.0.0.1 share one count. A connection gets its reply once
// its request head has arrived (or at once when `replyAtOnce`), then the peer
// stops writing and reads until the other side closes. Connections past the
// script are closed at once.
//
// Threads: one thread per served connection and one for the listener; the
// destructor stops and joins them all. `connections` may be read from any thread.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace fuzzsupport {

// Where one reply of a script ends and the next begins.
inline constexpr std::string_view kNextReply = "<<next>>";

class ScriptedPeer {
 public:
  explicit ScriptedPeer(std::vector<std::string> replies, bool replyAtOnce = false);
  // The replies of a fuzz input: `script` cut at `kNextReply`, at most `maxReplies`.
  ScriptedPeer(std::span<const uint8_t> script, size_t maxReplies);
  ~ScriptedPeer();
  ScriptedPeer(const ScriptedPeer&) = delete;
  ScriptedPeer& operator=(const ScriptedPeer&) = delete;

  // The client end of a fresh socket pair served by the peer (the URL
  // connection's connector); -1 when none can be made.
  int connectPair();
  // The TCP port on 127.0.0.1 (listening from the first call on).
  uint16_t port();
  // Connections served or refused so far.
  size_t connections() const { return _connections.load(); }
  // The request heads received so far (each up to its blank line).
  std::vector<std::string> requests() const;
  size_t replyCount() const { return _replies.size(); }

  // Installs `connectPair` of `peer` as the URL connection's connector for
  // the life of this object.
  class Connector {
   public:
    explicit Connector(ScriptedPeer& peer);
    ~Connector();
  };

 private:
  void serve(int socket);
  void listen();
  std::string nextReply(bool& scripted);

  std::vector<std::string> _replies;
  const bool _replyAtOnce;
  int _stopFd = -1;  // an eventfd every wait watches: readable once stopping
  int _listenFd = -1;
  uint16_t _port = 0;
  mutable std::mutex _mutex;
  std::vector<std::string> _requests;
  size_t _next = 0;
  std::vector<std::thread> _threads;
  std::atomic<size_t> _connections{0};
};

// A socket of `type` (SOCK_STREAM, SOCK_DGRAM) bound to 127.0.0.1 on a free
// port, which goes to `port`; a failure ends the program.
int bindLoopback(int type, uint16_t& port);

// The first line of a request head is "METHOD SP target SP HTTP/1.x" of
// printable ASCII: nothing a device or a user gave can split it.
bool isCleanRequestLine(std::string_view head);

// Cuts `bytes` at every `marker` (the marker itself is dropped); at most `limit`
// pieces, the last one keeping the rest.
std::vector<std::string> splitScript(std::span<const uint8_t> bytes, std::string_view marker, size_t limit);

}  // namespace fuzzsupport
