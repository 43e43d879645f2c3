/*
 * Runs scripted TCP peers on the loopback interface. One thread polls the listening socket and
 * every accepted connection, then, holding the mutex, accepts new clients, reads their input,
 * writes pending output and moves each connection's script forward. Scripts go to connections in
 * accept order. A Send step only appends to the connection's outgoing buffer, and later passes of
 * service write that buffer out as the socket allows. The accessors used by tests take the same
 * mutex, so they see a consistent state between passes. StalledTcpListener fills a zero-backlog
 * listener with connections it never accepts, so a further connect hangs.
 */
#include "tests/peers/TcpTestServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <stdexcept>

namespace testpeers {
namespace {

using SteadyClock = std::chrono::steady_clock;

void setNonBlocking(int fd) {
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL, 0) | O_NONBLOCK);
}

sockaddr_in loopback(uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

// A listening socket on 127.0.0.1 with an ephemeral port.
int listenOnLoopback(int backlog, uint16_t& port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket() failed");
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  // Port 0 lets the system choose a free ephemeral port; getsockname then reads back the port it
  // chose.
  sockaddr_in address = loopback(0);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, backlog) != 0) {
    ::close(fd);
    throw std::runtime_error("cannot listen on 127.0.0.1");
  }
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  port = ntohs(address.sin_port);
  return fd;
}

// Starts a non-blocking connect to 127.0.0.1:port; the socket, or -1.
int startConnect(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  setNonBlocking(fd);
  sockaddr_in address = loopback(port);
  // A non-blocking connect normally fails with EINPROGRESS, so only other errors count as failure.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 && errno != EINPROGRESS) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Whether the connect in progress on `fd` completes within `wait`.
bool connects(int fd, std::chrono::milliseconds wait) {
  pollfd p{fd, POLLOUT, 0};
  if (::poll(&p, 1, static_cast<int>(wait.count())) <= 0) return false;
  // Writability alone does not mean the connect succeeded; SO_ERROR tells a completed connect
  // apart from a refused one.
  int error = 0;
  socklen_t length = sizeof error;
  ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length);
  return error == 0;
}

}  // namespace

// ---- Script ----

using Script = TcpTestServer::Script;

Script& Script::send(std::string_view bytes) {
  return send(std::vector<uint8_t>(bytes.begin(), bytes.end()));
}

Script& Script::send(std::vector<uint8_t> bytes) {
  Step step{Step::Send};
  step.bytes = std::move(bytes);
  _steps.push_back(std::move(step));
  return *this;
}

Script& Script::waitForBytes(size_t total) {
  Step step{Step::WaitForBytes};
  step.count = total;
  _steps.push_back(std::move(step));
  return *this;
}

Script& Script::waitForGate(std::string name) {
  Step step{Step::WaitForGate};
  step.gate = std::move(name);
  _steps.push_back(std::move(step));
  return *this;
}

Script& Script::pause(std::chrono::milliseconds duration) {
  Step step{Step::Pause};
  step.duration = duration;
  _steps.push_back(std::move(step));
  return *this;
}

Script& Script::stopReading() {
  _steps.push_back(Step{Step::StopReading});
  return *this;
}

Script& Script::resumeReading() {
  _steps.push_back(Step{Step::ResumeReading});
  return *this;
}

Script& Script::close() {
  _steps.push_back(Step{Step::Close});
  return *this;
}

Script& Script::reset() {
  _steps.push_back(Step{Step::Reset});
  return *this;
}

// ---- Server ----

struct TcpTestServer::Connection {
  int fd = -1;
  Script script;
  // stepStarted is set when a step is first evaluated and cleared when it completes; it is the
  // base for both kMaxWait and pause durations.
  size_t next = 0;  // the step being played
  std::optional<SteadyClock::time_point> stepStarted;
  // Once set, the script never advances again and scriptDone reports false.
  bool gaveUp = false;

  std::vector<uint8_t> received;
  size_t receivedTotal = 0;
  // The bytes already sent stay in front of outStart instead of being erased after every partial
  // send; the buffer is cleared only when it has been fully written.
  std::vector<uint8_t> out;  // bytes still to send
  size_t outStart = 0;
  size_t sentTotal = 0;

  bool reading = true;
  bool clientClosed = false;
  bool writeShut = false;
};

TcpTestServer::TcpTestServer() {
  // The listener is non-blocking so that acceptAll can loop until accept4 fails. The thread starts
  // last, after the socket and port are set.
  _listenFd = listenOnLoopback(16, _port);
  setNonBlocking(_listenFd);
  _thread = std::thread([this] { run(); });
}

TcpTestServer::~TcpTestServer() {
  stop();
}

void TcpTestServer::addScript(Script script) {
  std::lock_guard lock(_mutex);
  _scripts.push_back(std::move(script));
}

void TcpTestServer::openGate(const std::string& name) {
  std::lock_guard lock(_mutex);
  _openGates.insert(name);
}

size_t TcpTestServer::connectionCount() const {
  std::lock_guard lock(_mutex);
  return _connections.size();
}

std::vector<uint8_t> TcpTestServer::received(size_t index) const {
  std::lock_guard lock(_mutex);
  return index < _connections.size() ? _connections[index]->received : std::vector<uint8_t>();
}

size_t TcpTestServer::receivedSize(size_t index) const {
  std::lock_guard lock(_mutex);
  return index < _connections.size() ? _connections[index]->receivedTotal : 0;
}

size_t TcpTestServer::bytesSent(size_t index) const {
  std::lock_guard lock(_mutex);
  return index < _connections.size() ? _connections[index]->sentTotal : 0;
}

bool TcpTestServer::clientClosed(size_t index) const {
  std::lock_guard lock(_mutex);
  return index < _connections.size() && _connections[index]->clientClosed;
}

bool TcpTestServer::scriptDone(size_t index) const {
  std::lock_guard lock(_mutex);
  if (index >= _connections.size()) return false;
  const Connection& c = *_connections[index];
  // A connection without a script has no steps, so it counts as done at once.
  return !c.gaveUp && c.next >= c.script._steps.size();
}

void TcpTestServer::stop() {
  {
    std::lock_guard lock(_mutex);
    _stopping = true;
  }
  // The thread is joined without holding the lock, because run takes the mutex on every pass.
  // Sockets are closed only after the thread has finished, so run never polls a closed descriptor.
  if (_thread.joinable()) _thread.join();
  std::lock_guard lock(_mutex);
  for (auto& c : _connections) {
    if (c->fd >= 0) ::close(c->fd);
    c->fd = -1;
  }
  if (_listenFd >= 0) ::close(_listenFd);
  _listenFd = -1;
}

void TcpTestServer::run() {
  std::vector<pollfd> fds;
  while (true) {
    {
      std::lock_guard lock(_mutex);
      // The 5 ms poll timeout below limits how long stop waits. It also sets how often pauses and
      // time-outs are checked when no traffic arrives.
      if (_stopping) return;
      fds.clear();
      fds.push_back(pollfd{_listenFd, POLLIN, 0});
      for (auto& c : _connections) {
        short events = 0;
        if (c->fd >= 0 && c->reading && !c->clientClosed) events |= POLLIN;
        if (c->fd >= 0 && c->outStart < c->out.size()) events |= POLLOUT;
        // A negative fd makes poll skip the entry. The poll results are not read: after every
        // wake-up, service tries each connection in turn.
        fds.push_back(pollfd{events ? c->fd : -1, events, 0});
      }
    }
    ::poll(fds.data(), fds.size(), 5);
    std::lock_guard lock(_mutex);
    acceptAll();
    for (auto& c : _connections) service(*c);
  }
}

void TcpTestServer::acceptAll() {
  while (true) {
    int fd = ::accept4(_listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return;
    auto connection = std::make_unique<Connection>();
    connection->fd = fd;
    // Connections accepted after the added scripts run out get an empty script; they only record
    // what they receive.
    if (_nextScript < _scripts.size()) connection->script = std::move(_scripts[_nextScript++]);
    _connections.push_back(std::move(connection));
  }
}

void TcpTestServer::service(Connection& c) {
  if (c.fd < 0) return;
  // Read what has arrived (bounded per pass, so one client cannot starve the rest).
  if (c.reading && !c.clientClosed) {
    uint8_t chunk[65536];
    // At most 64 reads of 64 KiB, i.e. 4 MiB per connection per pass.
    for (int i = 0; i < 64; ++i) {
      ssize_t n = ::recv(c.fd, chunk, sizeof chunk, 0);
      if (n > 0) {
        // The recorded bytes are capped at kMaxRecorded, and the inner min keeps the subtraction
        // from underflowing. Example: with 10 bytes of room left and n = 100, keep is 10 while
        // receivedTotal still grows by 100.
        size_t keep =
            std::min(static_cast<size_t>(n), kMaxRecorded - std::min(kMaxRecorded, c.received.size()));
        c.received.insert(c.received.end(), chunk, chunk + keep);
        c.receivedTotal += static_cast<size_t>(n);
        continue;
      }
      // n == 0 is an orderly close, and any error other than EAGAIN, EWOULDBLOCK or EINTR (a
      // reset, for example) also marks the client closed. EAGAIN means everything available has
      // been read.
      if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) c.clientClosed = true;
      break;
    }
  }
  // Send what is due.
  while (c.outStart < c.out.size()) {
    // MSG_NOSIGNAL makes a send to a closed peer return EPIPE instead of raising SIGPIPE in the
    // test process.
    ssize_t n = ::send(c.fd, c.out.data() + c.outStart, c.out.size() - c.outStart, MSG_NOSIGNAL);
    if (n > 0) {
      c.outStart += static_cast<size_t>(n);
      c.sentTotal += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) break;
    c.out.clear();  // the client is gone
    c.outStart = 0;
    break;
  }
  // Resetting the buffer once it is fully written lets a Close step see out.empty() as "everything
  // sent".
  if (c.outStart >= c.out.size()) {
    c.out.clear();
    c.outStart = 0;
  }
  // Script steps run after the I/O, so they see the bytes read in this pass, while a Send step's
  // bytes go out on the next pass.
  advance(c);
}

void TcpTestServer::advance(Connection& c) {
  using Step = Script::Step;
  const auto now = SteadyClock::now();
  // Steps that complete at once run back to back in one pass until one has to wait. A Reset step
  // sets fd to -1, which ends the loop.
  while (!c.gaveUp && c.fd >= 0 && c.next < c.script._steps.size()) {
    const Step& step = c.script._steps[c.next];
    if (!c.stepStarted) c.stepStarted = now;
    // `now` is taken once per pass, so every step that starts in the same pass shares one start
    // time.
    const bool waitedTooLong = now - *c.stepStarted > kMaxWait;
    bool done = true;
    switch (step.kind) {
      case Step::Send:
        c.out.insert(c.out.end(), step.bytes.begin(), step.bytes.end());
        break;
      case Step::WaitForBytes:
        done = c.receivedTotal >= step.count;
        break;
      case Step::WaitForGate:
        done = _openGates.count(step.gate) > 0;
        break;
      case Step::Pause:
        // A pause is checked once per pass, so pause(100ms) ends on the first pass at or after 100
        // ms from the step's start.
        done = now - *c.stepStarted >= step.duration;
        break;
      case Step::StopReading:
        c.reading = false;
        break;
      case Step::ResumeReading:
        c.reading = true;
        break;
      case Step::Close:
        // The FIN follows every queued byte. Example: send("x").close() queues "x", and the
        // shutdown happens only after service has written it out.
        done = c.out.empty();
        if (done && !c.writeShut) {
          ::shutdown(c.fd, SHUT_WR);
          c.writeShut = true;
        }
        break;
      case Step::Reset: {
        // SO_LINGER enabled with a zero time makes close discard unsent data and send an RST
        // instead of a FIN.
        linger hard{1, 0};
        ::setsockopt(c.fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
        ::close(c.fd);
        c.fd = -1;
        break;
      }
    }
    if (!done) {
      // Only pauses are exempt; waits for bytes, a gate or a draining Close give up after kMaxWait
      // and freeze the script at that step.
      if (waitedTooLong && step.kind != Step::Pause) c.gaveUp = true;
      return;
    }
    ++c.next;
    c.stepStarted.reset();
  }
}

uint16_t TcpTestServer::unusedPort() {
  uint16_t port = 0;
  // Binding port 0 picks a free port; closing the socket at once leaves nothing listening on it.
  int fd = listenOnLoopback(1, port);
  ::close(fd);
  return port;
}

// ---- Stalled listener ----

StalledTcpListener::StalledTcpListener() {
  // With a backlog of 0 the system queues one connection; the next SYN is dropped.
  _listenFd = listenOnLoopback(0, _port);
  // With backlog 0 one connection is queued. If the first filler does not complete within 200 ms,
  // the loop stops early. All fillers stay open until the destructor, so the queue stays full.
  for (int i = 0; i < 2; ++i) {
    int fd = startConnect(_port);
    if (fd < 0) continue;
    _fillers.push_back(fd);
    if (!connects(fd, std::chrono::milliseconds(200))) break;  // the backlog is full already
  }
}

StalledTcpListener::~StalledTcpListener() {
  for (int fd : _fillers) ::close(fd);
  if (_listenFd >= 0) ::close(_listenFd);
}

bool StalledTcpListener::stalls(std::chrono::milliseconds wait) const {
  int fd = startConnect(_port);
  if (fd < 0) return false;
  // The probe counts as stalled when its connect does not complete within `wait`; it is closed
  // either way.
  bool stalled = !connects(fd, wait);
  ::close(fd);
  return stalled;
}

}  // namespace testpeers
