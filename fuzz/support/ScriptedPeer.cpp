/*
 * Answers connections with scripted replies: connectPair makes a Unix socket pair and starts a
 * thread serving one end, and port lazily opens a loopback TCP listener whose thread serves each
 * accepted socket. Each served connection takes and counts the next reply under _mutex; serve
 * reads until the request head's blank line, records the head, writes the reply, half-closes and
 * keeps reading until the client closes or stop is signalled. The destructor signals the stop
 * eventfd and joins every thread, then closes the listening socket.
 */
#include "fuzz/support/ScriptedPeer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/UrlConnection.h"

namespace fuzzsupport {
namespace {

// Past 1 MiB without a blank line, the head counts as seen and the reply is sent anyway.
constexpr size_t kMaxRequestHead = 1u << 20;

void setNonBlocking(int socket) {
  ::fcntl(socket, F_SETFL, ::fcntl(socket, F_GETFL) | O_NONBLOCK);
}

// These errors on a non-blocking socket only mean "try at the next poll", not a closed peer.
bool transient(ssize_t n) {
  return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR);
}

}  // namespace

// The zeroed port lets the kernel choose a free one, which getsockname reads back.
int bindLoopback(int type, uint16_t& port) {
  const int socket = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (socket < 0 || ::bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    std::abort();
  port = ntohs(address.sin_port);
  return socket;
}

// "GET /a HTTP/1.1" passes; "GET /a b HTTP/1.1" has three spaces and fails; a head without "\r\n"
// is checked whole.
bool isCleanRequestLine(std::string_view head) {
  const std::string_view line = head.substr(0, head.find("\r\n"));
  size_t spaces = 0;
  for (char c : line) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte >= 0x7f) return false;
    spaces += c == ' ';
  }
  return spaces == 2 && (line.ends_with(" HTTP/1.1") || line.ends_with(" HTTP/1.0"));
}

// With "a<<next>>b<<next>>c" and limit 2, the loop runs once, giving "a" and then "b<<next>>c";
// empty input or a limit of 0 or 1 gives one piece holding everything.
std::vector<std::string> splitScript(std::span<const uint8_t> bytes, std::string_view marker, size_t limit) {
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  std::vector<std::string> pieces;
  size_t start = 0;
  while (pieces.size() + 1 < limit) {
    const size_t at = text.find(marker, start);
    if (at == std::string_view::npos) break;
    pieces.emplace_back(text.substr(start, at - start));
    start = at + marker.size();
  }
  pieces.emplace_back(text.substr(std::min(start, text.size())));
  return pieces;
}

ScriptedPeer::ScriptedPeer(std::vector<std::string> replies, bool replyAtOnce)
    : _replies(std::move(replies)), _replyAtOnce(replyAtOnce), _stopFd(::eventfd(0, EFD_CLOEXEC)) {}

ScriptedPeer::ScriptedPeer(std::span<const uint8_t> script, size_t maxReplies)
    : ScriptedPeer(splitScript(script, kNextReply, maxReplies)) {}

ScriptedPeer::~ScriptedPeer() {
  const uint64_t one = 1;
  // Nothing ever reads the eventfd, so it stays readable and every current and later poll sees the
  // stop.
  if (::write(_stopFd, &one, sizeof one) < 0) std::abort();
  // The listener may still add a thread: take the list only once it is done.
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(_mutex);
    threads.swap(_threads);
  }
  for (auto& thread : threads) thread.join();
  {
    // A second round joins threads the listener added while the first round was being joined; by
    // then the listener has returned and adds no more.
    std::lock_guard lock(_mutex);
    threads.swap(_threads);
  }
  for (auto& thread : threads) thread.join();
  if (_listenFd >= 0) ::close(_listenFd);
  ::close(_stopFd);
}

std::string ScriptedPeer::nextReply(bool& scripted) {
  std::lock_guard lock(_mutex);
  // Counted even when the script is spent; the empty reply then makes serve close the socket.
  _connections.fetch_add(1);
  scripted = _next < _replies.size();
  return scripted ? _replies[_next++] : std::string();
}

std::vector<std::string> ScriptedPeer::requests() const {
  std::lock_guard lock(_mutex);
  return _requests;
}

int ScriptedPeer::connectPair() {
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return -1;
  {
    std::lock_guard lock(_mutex);
    // A spent script refuses here without a thread, but still counts the connection, as nextReply
    // does for TCP ones.
    if (_next >= _replies.size()) {
      _connections.fetch_add(1);
      ::close(ends[0]);
      ::close(ends[1]);
      return -1;  // refused
    }
    // The serving thread owns ends[1] and closes it; the caller owns ends[0].
    _threads.emplace_back([this, socket = ends[1]] { serve(socket); });
  }
  return ends[0];
}

uint16_t ScriptedPeer::port() {
  std::lock_guard lock(_mutex);
  if (_listenFd >= 0) return _port;
  _listenFd = bindLoopback(SOCK_STREAM, _port);
  if (::listen(_listenFd, 16) != 0) std::abort();
  // Non-blocking, so an accept after a wake with nothing pending fails and loops instead of
  // blocking past a stop.
  setNonBlocking(_listenFd);
  _threads.emplace_back([this] { listen(); });
  return _port;
}

void ScriptedPeer::listen() {
  while (true) {
    pollfd waits[2] = {{_listenFd, POLLIN, 0}, {_stopFd, POLLIN, 0}};
    if (::poll(waits, 2, -1) < 0 && errno != EINTR) return;
    // Stop is checked before accept, so a connection pending at stop is never served.
    if (waits[1].revents) return;
    const int socket = ::accept4(_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (socket < 0) continue;
    std::lock_guard lock(_mutex);
    _threads.emplace_back([this, socket] { serve(socket); });
  }
}

void ScriptedPeer::serve(int socket) {
  bool scripted = false;
  const std::string reply = nextReply(scripted);
  if (!scripted) {
    ::close(socket);
    return;
  }
  setNonBlocking(socket);
  // With replyAtOnce the reply starts without waiting for any request bytes.
  bool headSeen = _replyAtOnce;
  std::string request;
  size_t written = 0;
  bool shut = false;
  char buffer[16384];
  while (true) {
    // Once the whole reply is out, SHUT_WR gives the client end-of-stream while reading goes on.
    if (headSeen && written == reply.size() && !shut) {
      ::shutdown(socket, SHUT_WR);
      shut = true;
    }
    // POLLOUT is asked only while bytes remain to send, otherwise poll would wake at once on every
    // turn.
    const short writing = headSeen && written < reply.size() ? POLLOUT : 0;
    pollfd waits[2] = {{socket, short(POLLIN | writing), 0}, {_stopFd, POLLIN, 0}};
    if (::poll(waits, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (waits[1].revents) break;
    if (waits[0].revents & (POLLIN | POLLHUP | POLLERR)) {
      const ssize_t n = ::recv(socket, buffer, sizeof buffer, 0);
      if (n == 0 || (n < 0 && !transient(n))) break;  // the other side is gone
      // Bytes after the head are read and dropped, so a client that keeps sending is not blocked.
      if (n > 0 && !headSeen) {
        request.append(buffer, size_t(n));
        const size_t end = request.find("\r\n\r\n");
        // When cut by the cap, end is npos and substr records the whole request read so far.
        headSeen = end != std::string::npos || request.size() > kMaxRequestHead;
        if (headSeen) {
          std::lock_guard lock(_mutex);
          _requests.push_back(request.substr(0, end));
        }
      }
    }
    if (waits[0].revents & POLLOUT) {
      // MSG_NOSIGNAL turns a write to a closed client into EPIPE instead of a SIGPIPE.
      const ssize_t n = ::send(socket, reply.data() + written, reply.size() - written, MSG_NOSIGNAL);
      if (n > 0)
        written += size_t(n);
      else if (!transient(n))
        break;
    }
  }
  ::close(socket);
}

ScriptedPeer::Connector::Connector(ScriptedPeer& peer) {
  // Host and port are ignored, so every host reaches this peer; the peer is held by reference and
  // must outlive the Connector.
  platform::UrlConnection::setConnectorForTesting(
      [&peer](const std::string&, uint16_t) { return peer.connectPair(); });
}

ScriptedPeer::Connector::~Connector() {
  platform::UrlConnection::setConnectorForTesting({});
}

}  // namespace fuzzsupport
