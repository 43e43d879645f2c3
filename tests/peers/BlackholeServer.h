#pragma once
// A TCP listener on 127.0.0.1 that accepts every connection and never answers:
// what a device that has hung looks like from the network. It reads and drops
// what the client sends, so the client's writes complete and its requests wait
// for replies that never come.
//
// Threads: the listener accepts and reads on a thread of its own (plain
// sockets). Every method may be called from any thread; `stop` (or the
// destructor) closes every connection and joins the thread.
#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

namespace testpeers {

class BlackholeServer {
 public:
  BlackholeServer();
  ~BlackholeServer();
  BlackholeServer(const BlackholeServer&) = delete;
  BlackholeServer& operator=(const BlackholeServer&) = delete;

  uint16_t port() const { return _port; }
  std::string hostPort() const { return "127.0.0.1:" + std::to_string(_port); }
  // Connections accepted so far.
  int accepted() const { return _accepted.load(); }
  void stop();

 private:
  void run();

  int _listenFd = -1;
  int _stopFds[2] = {-1, -1};  // a pipe whose write end wakes the thread at stop
  uint16_t _port = 0;
  std::atomic<int> _accepted{0};
  std::thread _thread;
};

}  // namespace testpeers
