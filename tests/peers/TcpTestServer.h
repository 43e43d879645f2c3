#pragma once
// A scripted TCP server on 127.0.0.1 for socket and protocol tests. It runs on a
// thread of its own, accepts connections on an ephemeral port, plays one script
// per accepted connection (send, wait for bytes or for the test, close) and
// records what each connection received. Every wait is bounded, and `stop` (or
// the destructor) ends the thread. All members may be called from any thread.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace testpeers {

class TcpTestServer {
 public:
  // What the server does on one connection, step by step. A connection reads
  // and records what the client sends throughout, unless told to stop reading.
  class Script {
   public:
    Script& send(std::string_view bytes);
    Script& send(std::vector<uint8_t> bytes);
    // Waits until the connection has received at least `total` bytes in all.
    Script& waitForBytes(size_t total);
    // Waits until the test opens the gate (`openGate`).
    Script& waitForGate(std::string name);
    Script& pause(std::chrono::milliseconds duration);
    // Leaves what the client sends unread, so the system's buffers fill up.
    Script& stopReading();
    Script& resumeReading();
    // Ends the server's side once everything is sent (FIN); recording goes on.
    Script& close();
    // Resets the connection (RST) at once.
    Script& reset();

   private:
    friend class TcpTestServer;
    struct Step {
      enum Kind { Send, WaitForBytes, WaitForGate, Pause, StopReading, ResumeReading, Close, Reset };
      explicit Step(Kind k) : kind(k) {}
      Kind kind;
      std::vector<uint8_t> bytes;
      size_t count = 0;
      std::string gate;
      std::chrono::milliseconds duration{0};
    };
    std::vector<Step> _steps;
  };

  // The longest a script waits for bytes or a gate before giving up.
  static constexpr std::chrono::seconds kMaxWait{30};
  // What a connection records at most (further bytes are counted only).
  static constexpr size_t kMaxRecorded = 64u * 1024u * 1024u;

  // Listens on 127.0.0.1 and starts the thread.
  TcpTestServer();
  ~TcpTestServer();
  TcpTestServer(const TcpTestServer&) = delete;
  TcpTestServer& operator=(const TcpTestServer&) = delete;

  uint16_t port() const { return _port; }

  // Connections take the added scripts in the order they are accepted; a
  // connection without a script just records and stays open.
  void addScript(Script script);
  void openGate(const std::string& name);

  size_t connectionCount() const;
  // What connection `index` (in accept order) has received so far.
  std::vector<uint8_t> received(size_t index) const;
  size_t receivedSize(size_t index) const;
  // How many bytes the system has taken from connection `index` so far.
  size_t bytesSent(size_t index) const;
  // The client has closed its side (or reset the connection).
  bool clientClosed(size_t index) const;
  // The script has run to its end (false when it gave up waiting).
  bool scriptDone(size_t index) const;

  void stop();

  // A port on 127.0.0.1 with nothing listening on it (connections are refused).
  static uint16_t unusedPort();

 private:
  struct Connection;
  void run();
  void acceptAll();
  void service(Connection& connection);
  void advance(Connection& connection);

  int _listenFd = -1;
  uint16_t _port = 0;
  mutable std::mutex _mutex;
  bool _stopping = false;
  std::vector<Script> _scripts;
  size_t _nextScript = 0;
  std::set<std::string> _openGates;
  std::vector<std::unique_ptr<Connection>> _connections;
  std::thread _thread;
};

// A listener on 127.0.0.1 that never accepts and whose backlog is full, so a
// further connect to it stalls (the system drops its SYN) until its time-out.
class StalledTcpListener {
 public:
  StalledTcpListener();
  ~StalledTcpListener();
  StalledTcpListener(const StalledTcpListener&) = delete;
  StalledTcpListener& operator=(const StalledTcpListener&) = delete;

  uint16_t port() const { return _port; }
  // Whether the backlog really is full: a probe connect does not complete
  // within `wait` (some systems answer such a SYN after all).
  bool stalls(std::chrono::milliseconds wait) const;

 private:
  int _listenFd = -1;
  std::vector<int> _fillers;
  uint16_t _port = 0;
};

}  // namespace testpeers
