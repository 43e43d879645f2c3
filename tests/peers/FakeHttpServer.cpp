/*
 * Runs a scripted HTTP/1.1 test server over loopback TCP. The constructor binds a port chosen by
 * the kernel and starts `acceptLoop`, which gives each accepted socket its own thread running
 * `serve`. `serve` parses each request head and body from a carry-over buffer and records the
 * request under `_mutex`. It then runs the handler that `handlerFor` picks, and `reply` returns
 * whether the connection stays open for the next request. `stop` sets `_stopping`, shuts down open
 * sockets and writes to the wake pipe. Waits on a connection thread recheck `_stopping` at least
 * every `kPollSlice`, so every thread ends and can be joined.
 */
#include "tests/peers/FakeHttpServer.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

namespace testpeers {
namespace {

using namespace std::chrono_literals;

// A head still missing its blank line after 1 MiB, or a Content-Length above 64 MiB, ends the
// connection with no reply.
constexpr size_t kMaxRequestHead = 1u << 20;
constexpr size_t kMaxRequestBody = 64u << 20;
// Longest single poll or wait on a connection thread, so a stop or a live-stream push is noticed
// within about 20 ms.
constexpr auto kPollSlice = 20ms;

// Lowers ASCII A-Z only, with no locale, so every other byte compares exactly.
char lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

// Strips spaces and tabs at both ends and also a trailing CR, e.g. "  text/html \r" becomes
// "text/html".
std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
    text.remove_suffix(1);
  return text;
}

// Lets `reply` avoid adding its own Content-Type or Content-Length when the script already has
// one, whatever its letter case.
bool hasField(const Fields& fields, std::string_view name) {
  return std::any_of(fields.begin(), fields.end(),
                     [&](const auto& f) { return equalsIgnoringCase(f.first, name); });
}

}  // namespace

std::string reasonPhrase(int status) {
  switch (status) {
    case 100:
      return "Continue";
    case 200:
      return "OK";
    case 204:
      return "No Content";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 304:
      return "Not Modified";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 500:
      return "Internal Server Error";
    case 503:
      return "Service Unavailable";
    default:
      return "Status";
  }
}

// --- RecordedRequest -------------------------------------------------------

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  // A linear scan, so with a repeated field the earliest value wins.
  for (const auto& [key, value] : headers)
    if (equalsIgnoringCase(key, name)) return value;
  return std::nullopt;
}

// Keeps names as sent, in arrival order, with duplicates.
std::vector<std::string> RecordedRequest::headerNames() const {
  std::vector<std::string> names;
  for (const auto& field : headers) names.push_back(field.first);
  return names;
}

ScriptedReply ScriptedReply::text(int status, std::string body, Fields headers) {
  ScriptedReply reply;
  reply.status = status;
  reply.body = std::move(body);
  reply.headers = std::move(headers);
  return reply;
}

// A windowBits of 16+MAX_WBITS gives a gzip wrapper, a negative value gives bare deflate and a
// plain value gives a zlib wrapper. `raw` is ignored for "gzip", and any other coding is treated
// as deflate.
std::string compressBody(std::string_view body, std::string_view coding, bool raw) {
  z_stream z{};
  const int windowBits = coding == "gzip" ? 16 + MAX_WBITS : (raw ? -MAX_WBITS : MAX_WBITS);
  if (deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("deflateInit2 failed");
  // A single deflate call with Z_FINISH needs the whole output to fit, so the buffer is sized from
  // deflateBound's worst case plus slack.
  std::string out(deflateBound(&z, static_cast<uLong>(body.size())) + 32, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(body.data()));
  z.avail_in = static_cast<uInt>(body.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  const int result = deflate(&z, Z_FINISH);
  // The buffer is trimmed to what was written and the stream is released before the result is
  // checked, so a throw leaks no zlib state.
  out.resize(z.total_out);
  deflateEnd(&z);
  if (result != Z_STREAM_END) throw std::runtime_error("deflate failed");
  return out;
}

ScriptedReply ScriptedReply::compressedFor(const RecordedRequest& request, bool rawDeflate) const {
  // A missing header gives an empty string, so the reply is returned unchanged. Matching is by
  // substring, so "x-gzip" or "gzip;q=0" also select gzip.
  const std::string accepted = request.header("Accept-Encoding").value_or("");
  ScriptedReply reply = *this;
  // Gzip is tried first, so "deflate, gzip" yields a gzip body.
  for (const char* coding : {"gzip", "deflate"}) {
    if (accepted.find(coding) == std::string::npos) continue;
    reply.body = compressBody(body, coding, rawDeflate);
    reply.headers.emplace_back("Content-Encoding", coding);
    return reply;
  }
  return reply;
}

// --- LiveStream ------------------------------------------------------------

void LiveStream::send(std::string bytes) {
  {
    // Pushes under the lock and notifies after it. The live loop in `reply` pops from the front,
    // so bytes go out in push order.
    std::lock_guard lock(_mutex);
    _queue.push_back(std::move(bytes));
  }
  _changed.notify_all();
}

// For boundary "b", one field Content-Type: image/jpeg and body "X", this pushes
// "--b\r\nContent-Type: image/jpeg\r\n\r\nX\r\n". No closing delimiter is ever added here.
void LiveStream::sendPart(const std::string& boundary, const Fields& fields, const std::string& body) {
  std::string part = "--" + boundary + "\r\n";
  for (const auto& [name, value] : fields) part += name + ": " + value + "\r\n";
  part += "\r\n" + body + "\r\n";
  send(std::move(part));
}

void LiveStream::close() {
  {
    std::lock_guard lock(_mutex);
    // Only sets a flag. The live loop empties the queue before it looks at this flag, so bytes
    // pushed earlier still go out.
    _closeRequested = true;
  }
  _changed.notify_all();
}

bool LiveStream::attached() const {
  std::lock_guard lock(_mutex);
  return _attached;
}

bool LiveStream::clientGone() const {
  std::lock_guard lock(_mutex);
  return _clientGone;
}

// The predicate form returns its final value, so this is also true when attachment happened before
// the call.
bool LiveStream::waitUntilAttached(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(_mutex);
  return _changed.wait_for(lock, timeout, [this] { return _attached; });
}

bool LiveStream::waitUntilClientGone(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(_mutex);
  return _changed.wait_for(lock, timeout, [this] { return _clientGone; });
}

// --- FakeHttpServer --------------------------------------------------------

FakeHttpServer::FakeHttpServer(Loopback loopback) : _loopback(loopback) {
  const bool v6 = loopback == Loopback::V6;
  _listenFd = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (_listenFd < 0) throw std::runtime_error("FakeHttpServer: socket failed");
  int yes = 1;
  ::setsockopt(_listenFd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  // The zeroed storage leaves port 0, so the kernel picks a free port and parallel servers do not
  // collide.
  sockaddr_storage storage{};
  socklen_t length = 0;
  if (v6) {
    auto* address = reinterpret_cast<sockaddr_in6*>(&storage);
    address->sin6_family = AF_INET6;
    address->sin6_addr = in6addr_loopback;
    length = sizeof *address;
  } else {
    auto* address = reinterpret_cast<sockaddr_in*>(&storage);
    address->sin_family = AF_INET;
    address->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    length = sizeof *address;
  }
  // On failure the socket is closed here, because a throwing constructor never runs the
  // destructor.
  if (::bind(_listenFd, reinterpret_cast<sockaddr*>(&storage), length) != 0 || ::listen(_listenFd, 64) != 0) {
    ::close(_listenFd);
    throw std::runtime_error(v6 ? "FakeHttpServer: cannot listen on ::1"
                                : "FakeHttpServer: cannot listen on 127.0.0.1");
  }
  ::getsockname(_listenFd, reinterpret_cast<sockaddr*>(&storage), &length);
  // Reads back the port the kernel assigned to the port-0 bind.
  _port = ntohs(v6 ? reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port
                   : reinterpret_cast<sockaddr_in*>(&storage)->sin_port);
  // `stop` writes one byte into this pipe to wake `acceptLoop` from its poll, which has no
  // timeout.
  if (::pipe2(_wakePipe, O_CLOEXEC) != 0) throw std::runtime_error("FakeHttpServer: pipe failed");
  _fallback = [](const RecordedRequest&) { return ScriptedReply::text(404, "not found"); };
  // Started last, once every member the loop reads has been set.
  _acceptThread = std::thread([this] { acceptLoop(); });
}

// Probes by binding a throwaway socket to ::1 on port 0, then closes it. A failing socket or bind
// gives false.
bool FakeHttpServer::hasIpv6Loopback() {
  const int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  address.sin6_addr = in6addr_loopback;
  const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return ok;
}

FakeHttpServer::~FakeHttpServer() {
  stop();
}

std::string FakeHttpServer::hostPort() const {
  // IPv6 literals need brackets in a URL authority.
  return (_loopback == Loopback::V6 ? "[::1]:" : "127.0.0.1:") + std::to_string(_port);
}

std::string FakeHttpServer::url(std::string_view pathAndQuery) const {
  return "http://" + hostPort() + std::string(pathAndQuery);
}

void FakeHttpServer::route(const std::string& pattern, ScriptedReply reply) {
  // The lambda holds its own copy and returns a copy per request. A `live` pointer in it is
  // therefore shared by every request on this route.
  route(pattern, Handler([reply](const RecordedRequest&) { return reply; }));
}

void FakeHttpServer::route(const std::string& pattern, Handler handler) {
  std::lock_guard lock(_mutex);
  // Keys are exact strings with no wildcards, and a later route for the same pattern replaces the
  // earlier one.
  _routes[pattern] = std::move(handler);
}

void FakeHttpServer::setFallback(Handler handler) {
  std::lock_guard lock(_mutex);
  _fallback = std::move(handler);
}

std::vector<RecordedRequest> FakeHttpServer::requests() const {
  std::lock_guard lock(_mutex);
  // Returns a copy, so the caller can iterate while connection threads keep appending.
  return _requests;
}

size_t FakeHttpServer::requestCount() const {
  std::lock_guard lock(_mutex);
  return _requests.size();
}

bool FakeHttpServer::waitForRequests(size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(_mutex);
  // Woken by the notify in `serve` after each request is recorded. A count of 0 returns true at
  // once.
  return _changed.wait_for(lock, timeout, [&] { return _requests.size() >= count; });
}

int FakeHttpServer::connectionsAccepted() const {
  std::lock_guard lock(_mutex);
  return _accepted;
}

int FakeHttpServer::connectionsClosedByClient() const {
  std::lock_guard lock(_mutex);
  return _clientCloses;
}

bool FakeHttpServer::waitForClientCloses(int count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(_mutex);
  return _changed.wait_for(lock, timeout, [&] { return _clientCloses >= count; });
}

void FakeHttpServer::clearRequests() {
  std::lock_guard lock(_mutex);
  // Does not reset `_accepted` or `_clientCloses`, so connection numbers keep rising after a
  // clear.
  _requests.clear();
}

void FakeHttpServer::noteClientClosed() {
  {
    std::lock_guard lock(_mutex);
    ++_clientCloses;
  }
  _changed.notify_all();
}

void FakeHttpServer::stop() {
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(_mutex);
    // Makes `stop` idempotent, so the destructor after an explicit `stop` returns here.
    if (_stopping) return;
    _stopping = true;
    // Shutting down makes pending recv and poll calls on these sockets return, so connection
    // threads leave their loops.
    for (int fd : _openFds) ::shutdown(fd, SHUT_RDWR);
  }
  _changed.notify_all();
  char byte = 1;
  (void)!::write(_wakePipe[1], &byte, 1);
  // The accept thread is joined before the list is taken, so no connection thread can be added
  // after the swap.
  if (_acceptThread.joinable()) _acceptThread.join();
  {
    std::lock_guard lock(_mutex);
    threads.swap(_connectionThreads);
  }
  // Joined without the lock, because exiting connection threads take `_mutex` themselves.
  for (auto& thread : threads) thread.join();
  ::close(_listenFd);
  ::close(_wakePipe[0]);
  ::close(_wakePipe[1]);
}

void FakeHttpServer::acceptLoop() {
  for (;;) {
    pollfd fds[2] = {{_listenFd, POLLIN, 0}, {_wakePipe[0], POLLIN, 0}};
    // Waits with no timeout. Only the wake pipe, or a poll error other than EINTR, ends the loop.
    int ready = ::poll(fds, 2, -1);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0 || (fds[1].revents & POLLIN)) return;
    if (!(fds[0].revents & POLLIN)) continue;
    int fd = ::accept4(_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    // A failed accept is ignored and the loop waits again.
    if (fd < 0) continue;
    int yes = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    std::lock_guard lock(_mutex);
    // Checked under the lock that `stop` holds while setting the flag. A socket accepted after
    // stop began is closed and never gets a thread that `stop` would miss.
    if (_stopping) {
      ::close(fd);
      return;
    }
    // Connection numbers start at 1, in accept order.
    const int connection = ++_accepted;
    _openFds.push_back(fd);
    _connectionThreads.emplace_back([this, fd, connection] { serve(fd, connection); });
  }
}

// Waits in slices of at most `kPollSlice` and only peeks, so bytes of a pipelined next request
// stay in the socket for `serve`. A duration of 0 just checks `_stopping` and returns true.
bool FakeHttpServer::pause(int fd, std::chrono::milliseconds duration) {
  const auto deadline = std::chrono::steady_clock::now() + duration;
  for (;;) {
    {
      std::lock_guard lock(_mutex);
      if (_stopping) return false;
    }
    auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return true;
    auto slice = std::min<std::chrono::steady_clock::duration>(deadline - now, kPollSlice);
    pollfd pfd{fd, POLLIN, 0};
    int ready =
        ::poll(&pfd, 1, static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(slice).count()));
    if (ready > 0 && (pfd.revents & (POLLIN | POLLHUP | POLLERR))) {
      // Bytes of a next request are fine; an end of the connection is not.
      char byte;
      ssize_t n = ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
      // A peek of 0 bytes means the peer has closed; any error other than "would block" also ends
      // the wait.
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) return false;
      if (n > 0) std::this_thread::sleep_for(kPollSlice);  // do not spin on unread bytes
    }
  }
}

namespace {

// Loops over partial sends. MSG_NOSIGNAL turns a write to a closed peer into an error instead of a
// SIGPIPE that would kill the test process.
bool sendAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

}  // namespace

void FakeHttpServer::serve(int fd, int connection) {
  // Holds bytes read but not yet consumed, so a pipelined request carries over into the next loop
  // turn.
  std::string buffer;
  bool clientClosed = false;
  // Appends one recv's worth of bytes. It returns false on stop, on an error, or on end of stream,
  // and only the last sets `clientClosed`.
  auto readMore = [&]() -> bool {
    for (;;) {
      {
        std::lock_guard lock(_mutex);
        if (_stopping) return false;
      }
      pollfd pfd{fd, POLLIN, 0};
      int ready = ::poll(&pfd, 1, static_cast<int>(kPollSlice.count()));
      if (ready < 0 && errno == EINTR) continue;
      // A poll timeout just loops back to recheck `_stopping`.
      if (ready <= 0) continue;
      char chunk[16384];
      ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        clientClosed = n == 0;
        return false;
      }
      buffer.append(chunk, static_cast<size_t>(n));
      return true;
    }
  };

  for (bool keepOpen = true; keepOpen;) {
    // The request head.
    size_t headEnd;
    while ((headEnd = buffer.find("\r\n\r\n")) == std::string::npos) {
      if (buffer.size() > kMaxRequestHead || !readMore()) {
        keepOpen = false;
        break;
      }
    }
    if (!keepOpen) break;
    RecordedRequest request;
    request.connection = connection;
    std::string_view head(buffer.data(), headEnd);
    size_t lineEnd = head.find("\r\n");
    std::string_view requestLine = head.substr(0, lineEnd);
    size_t sp1 = requestLine.find(' ');
    size_t sp2 = requestLine.rfind(' ');
    // A request line without two distinct spaces ends the connection with no reply, e.g. "GET /"
    // whose only space is both first and last.
    if (sp1 == std::string_view::npos || sp2 == sp1) break;
    request.method = std::string(requestLine.substr(0, sp1));
    // The target is everything between the first and last space. "GET /a?b=1 HTTP/1.1" gives
    // target "/a?b=1", path "/a" and query "b=1".
    request.target = std::string(requestLine.substr(sp1 + 1, sp2 - sp1 - 1));
    request.version = std::string(requestLine.substr(sp2 + 1));
    size_t question = request.target.find('?');
    request.path = request.target.substr(0, question);
    if (question != std::string::npos) request.query = request.target.substr(question + 1);
    // The header lines start after the request line's CRLF.
    size_t pos = lineEnd == std::string_view::npos ? head.size() : lineEnd + 2;
    while (pos < head.size()) {
      size_t end = head.find("\r\n", pos);
      if (end == std::string_view::npos) end = head.size();
      std::string_view line = head.substr(pos, end - pos);
      pos = end + 2;
      size_t colon = line.find(':');
      if (colon == std::string_view::npos) continue;
      // The name is kept exactly as sent while the value is trimmed. Lines with no colon were
      // skipped above.
      request.headers.emplace_back(std::string(line.substr(0, colon)),
                                   std::string(trim(line.substr(colon + 1))));
    }
    // Drops the head and its blank line, leaving any body bytes at the front of the buffer.
    buffer.erase(0, headEnd + 4);
    size_t bodyLength = 0;
    if (auto length = request.header("Content-Length"))
      bodyLength = std::strtoull(length->c_str(), nullptr, 10);
    if (bodyLength > kMaxRequestBody) break;
    while (buffer.size() < bodyLength)
      if (!readMore()) {
        keepOpen = false;
        break;
      }
    if (!keepOpen) break;
    request.body = buffer.substr(0, bodyLength);
    buffer.erase(0, bodyLength);

    {
      std::lock_guard lock(_mutex);
      // Recorded before the handler runs, so `waitForRequests` can return while the reply is still
      // delayed or stalled.
      _requests.push_back(request);
    }
    _changed.notify_all();

    // `handlerFor` returns a copy, so the handler runs without `_mutex` held and may itself call
    // `route` or `setFallback`.
    ScriptedReply script = handlerFor(request)(request);
    keepOpen = reply(fd, request, script);
    if (keepOpen) {
      auto connectionField = request.header("Connection");
      // HTTP/1.0 closes unless "Connection: keep-alive" is sent, and other versions stay open
      // unless "Connection: close" is sent. Only an exact value (ignoring case) counts, so
      // "keep-alive, x" does not.
      if (request.version == "HTTP/1.0"
              ? !(connectionField && equalsIgnoringCase(*connectionField, "keep-alive"))
              : (connectionField && equalsIgnoringCase(*connectionField, "close")))
        keepOpen = false;
    }
  }
  // Tell whether the client went away by itself.
  if (!clientClosed) {
    char byte;
    // After the server ends the loop, a zero-byte peek shows the peer had already sent its FIN.
    ssize_t n = ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    clientClosed = n == 0;
  }
  {
    std::lock_guard lock(_mutex);
    // Removed before close, so `stop` never shuts down an fd number that a new socket has reused.
    std::erase(_openFds, fd);
  }
  ::close(fd);
  if (clientClosed) noteClientClosed();
}

FakeHttpServer::Handler FakeHttpServer::handlerFor(const RecordedRequest& request) const {
  std::lock_guard lock(_mutex);
  // The exact target wins over the path. With routes "/a" and "/a?x=1", a request for "/a?x=1"
  // gets the second and "/a?y=2" gets the first.
  if (auto it = _routes.find(request.target); it != _routes.end()) return it->second;
  if (auto it = _routes.find(request.path); it != _routes.end()) return it->second;
  return _fallback;
}

bool FakeHttpServer::reply(int fd, const RecordedRequest& request, const ScriptedReply& script) {
  if (script.closeWithoutReply) return false;
  if (script.delay.count() > 0 && !pause(fd, script.delay)) return false;
  if (script.stall) {
    // Ends after an hour, on client close or on stop; the connection closes in every case.
    pause(fd, std::chrono::hours(1));
    return false;
  }
  if (script.raw) {
    // Send failure is ignored, and the connection closes because the raw bytes carry no known
    // framing.
    sendAll(fd, *script.raw);
    return false;
  }

  const bool multipart = !script.boundary.empty();
  const bool live = script.live != nullptr;
  std::string head;
  if (script.rawHead) {
    // Nothing is appended, so a raw head must end with its own blank line.
    head = *script.rawHead;
  } else {
    head = "HTTP/1.1 " + std::to_string(script.status) + " " +
           (script.reason.empty() ? reasonPhrase(script.status) : script.reason) + "\r\n";
    if (multipart && !hasField(script.headers, "Content-Type"))
      head += "Content-Type: multipart/x-mixed-replace; boundary=" + script.boundary + "\r\n";
    for (const auto& [name, value] : script.headers) head += name + ": " + value + "\r\n";
    // A chunked reply never gets Content-Length, and script fields are written before either added
    // field.
    if (script.chunked)
      head += "Transfer-Encoding: chunked\r\n";
    else if (script.contentLength && !multipart && !live && !hasField(script.headers, "Content-Length"))
      head += "Content-Length: " + std::to_string(script.body.size()) + "\r\n";
    head += "\r\n";
  }
  auto sendOut = [&](std::string_view bytes) {
    // With `writeSize` 3, "HTTP/1.1" goes out as "HTT", "P/1" and ".1", with 50 µs between writes.
    if (script.writeSize == 0) return sendAll(fd, bytes);
    while (!bytes.empty()) {
      size_t n = std::min(script.writeSize, bytes.size());
      if (!sendAll(fd, bytes.substr(0, n))) return false;
      bytes.remove_prefix(n);
      std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    return true;
  };
  if (!sendOut(head)) return false;
  // A HEAD request gets the head only and keeps the connection unless `closeAfterReply` is set,
  // even for live or multipart scripts.
  if (request.method == "HEAD") return !script.closeAfterReply;

  if (live) {
    {
      std::lock_guard lock(script.live->_mutex);
      script.live->_attached = true;
    }
    script.live->_changed.notify_all();
    bool open = true;
    while (open) {
      std::string next;
      bool closeNow = false;
      {
        std::unique_lock lock(script.live->_mutex);
        script.live->_changed.wait_for(
            lock, kPollSlice, [&] { return !script.live->_queue.empty() || script.live->_closeRequested; });
        if (!script.live->_queue.empty()) {
          next = std::move(script.live->_queue.front());
          script.live->_queue.pop_front();
        } else if (script.live->_closeRequested) {
          closeNow = true;
        }
      }
      if (closeNow) break;
      if (!next.empty()) {
        open = sendAll(fd, next);
      } else {
        // On an idle turn, pause(0) only checks stop, while pause(1ms) also polls briefly for the
        // client's close.
        open = pause(fd, std::chrono::milliseconds(0)) && pause(fd, 1ms);
      }
    }
    {
      std::lock_guard lock(script.live->_mutex);
      // Set however the loop ends: a `close()` request, a failed send, a client close or a stop.
      script.live->_clientGone = true;
    }
    script.live->_changed.notify_all();
    return false;
  }

  if (multipart) {
    for (const auto& part : script.parts) {
      // A part's delay is cut short by a client close or a stop, which ends the reply.
      if (part.delayBefore.count() > 0 && !pause(fd, part.delayBefore)) return false;
      std::string bytes = "--" + script.boundary + "\r\n";
      for (const auto& [name, value] : part.headers) bytes += name + ": " + value + "\r\n";
      bytes += "\r\n" + part.body + "\r\n";
      if (!sendAll(fd, bytes)) return false;
    }
    if (script.stallAfterParts) {
      pause(fd, std::chrono::hours(1));
      return false;
    }
    // Multipart and live replies have no length, so the connection always closes after them.
    if (script.endMultipart) sendAll(fd, "--" + script.boundary + "--\r\n");
    return false;
  }

  if (script.chunked) {
    std::string_view body = script.body;
    static const char hex[] = "0123456789abcdef";
    while (!body.empty()) {
      // A `chunkSize` of 0 is treated as 1.
      size_t n = std::min(std::max<size_t>(script.chunkSize, 1), body.size());
      std::string size;
      // Builds lowercase hex with no leading zeros, e.g. 26 gives "1a" and 7 gives "7".
      for (size_t v = n; v > 0; v >>= 4) size.insert(size.begin(), hex[v & 15]);
      if (!sendAll(fd, size + "\r\n") || !sendAll(fd, body.substr(0, n)) || !sendAll(fd, "\r\n"))
        return false;
      body.remove_prefix(n);
    }
    // The final zero-size chunk, with no trailers.
    if (!sendAll(fd, "0\r\n\r\n")) return false;
  } else if (!sendOut(script.body)) {
    return false;
  }
  // Without a length the end of the body is the end of the connection.
  const bool framed = script.chunked || (script.contentLength && !script.rawHead) ||
                      hasField(script.headers, "Content-Length");
  // The connection stays open only when the client can find the body's end. With `contentLength`
  // false and no Content-Length field, it closes.
  return framed && !script.closeAfterReply;
}

}  // namespace testpeers
