/*
 * Binds a listening socket to a free loopback port and runs one thread that polls a stop pipe, the
 * listener and every accepted connection, accepting new clients and reading and dropping their
 * bytes. The constructor starts that thread only when socket, bind, listen, getsockname and the
 * pipe all succeed. stop writes one byte to the pipe, which ends the loop, and then joins the
 * thread.
 */
#include "tests/peers/BlackholeServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

namespace testpeers {

BlackholeServer::BlackholeServer() {
  _listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  socklen_t length = sizeof address;
  // On any failure the constructor returns with no thread and port 0, so stop returns at once and
  // the destructor closes only the descriptors that were opened.
  if (_listenFd < 0 || ::bind(_listenFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(_listenFd, 64) != 0 ||
      ::getsockname(_listenFd, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
      ::pipe2(_stopFds, O_CLOEXEC) != 0)
    return;
  _port = ntohs(address.sin_port);
  _thread = std::thread([this] { run(); });
}

BlackholeServer::~BlackholeServer() {
  stop();
  for (int fd : {_listenFd, _stopFds[0], _stopFds[1]})
    if (fd >= 0) ::close(fd);
}

void BlackholeServer::stop() {
  if (!_thread.joinable()) return;
  const char byte = 0;
  while (::write(_stopFds[1], &byte, 1) < 0 && errno == EINTR) {
  }
  _thread.join();
}

void BlackholeServer::run() {
  std::vector<int> connections;
  // Bounded: one wake-up per event, and the stop pipe ends the loop.
  for (;;) {
    std::vector<pollfd> fds{{_stopFds[0], POLLIN, 0}, {_listenFd, POLLIN, 0}};
    for (int fd : connections) fds.push_back({fd, POLLIN, 0});
    // The one-second timeout only bounds each wait. A poll error other than EINTR ends the loop,
    // and the connections are closed after it.
    if (::poll(fds.data(), fds.size(), 1000) < 0 && errno != EINTR) break;
    if (fds[0].revents) break;
    if (fds[1].revents & POLLIN) {
      const int fd = ::accept4(_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd >= 0) {
        connections.push_back(fd);
        ++_accepted;
      }
    }
    // Starts at 2 to skip the stop pipe and the listener. fds was built before this round's
    // accept, so a new connection is first read in the next round.
    for (size_t i = 2; i < fds.size(); ++i) {
      if (!fds[i].revents) continue;
      char sink[4096];
      const ssize_t n = ::read(fds[i].fd, sink, sizeof sink);
      // A read of 0 (the peer closed) or a hard error drops the connection. The erase touches only
      // connections, not fds, so the indices of this loop stay valid.
      if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) {
        ::close(fds[i].fd);
        std::erase(connections, fds[i].fd);
      }
    }
  }
  for (int fd : connections) ::close(fd);
}

}  // namespace testpeers
