#pragma once
// A scripted HTTP/1.1 server on 127.0.0.1 for tests: routes from a request path
// to a reply (status, header fields, body, delays, a stall, a close), handlers
// that choose the reply per request, multipart/x-mixed-replace streams sent part
// by part (scripted, or pushed by the test through a LiveStream), and raw bytes
// for replies that break the rules. Every request is recorded with its method,
// target, header fields (in order) and body.
//
// Threads: the server accepts on a thread of its own and serves each connection
// on a thread of its own (plain sockets), so a stalled reply never holds up
// another connection. Handlers run on a connection thread. All methods are safe
// from any thread. The destructor (or `stop`) closes every connection and joins
// every thread; waits inside the server are bounded and end at stop.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace testpeers {

using Fields = std::vector<std::pair<std::string, std::string>>;

struct RecordedRequest {
  std::string method;
  std::string target;  // as in the request line: path and query
  std::string path;    // the target before any "?"
  std::string query;   // after the "?", without it
  std::string version;
  Fields headers;  // in the order received
  std::string body;
  int connection = 0;  // 1 for the first connection accepted, and so on

  // The first field of that name, letter case ignored.
  std::optional<std::string> header(std::string_view name) const;
  std::vector<std::string> headerNames() const;
};

// Bytes pushed by a test into a reply whose head has been sent: for streams that
// a test drives step by step.
class LiveStream {
 public:
  void send(std::string bytes);
  // One multipart part: "--boundary", the fields, an empty line, the body and a
  // line end.
  void sendPart(const std::string& boundary, const Fields& fields, const std::string& body);
  // Closes the connection once everything pushed so far is sent.
  void close();

  // True once the server has sent the head and waits for bytes.
  bool attached() const;
  // True once the client has closed its end (or the server stopped).
  bool clientGone() const;
  bool waitUntilAttached(std::chrono::milliseconds timeout) const;
  bool waitUntilClientGone(std::chrono::milliseconds timeout) const;

 private:
  friend class FakeHttpServer;
  mutable std::mutex _mutex;
  mutable std::condition_variable _changed;
  std::deque<std::string> _queue;
  bool _closeRequested = false;
  bool _attached = false;
  bool _clientGone = false;
};

struct StreamPart {
  Fields headers;
  std::string body;
  std::chrono::milliseconds delayBefore{0};
};

struct ScriptedReply {
  int status = 200;
  std::string reason;  // empty: the usual phrase for the status
  Fields headers;
  std::string body;
  bool contentLength = true;  // add "Content-Length" (not for chunked or multipart replies)
  bool chunked = false;       // send the body with chunked transfer coding, in chunks of `chunkSize`
  size_t chunkSize = 7;
  std::chrono::milliseconds delay{0};  // before the head is sent
  bool stall = false;              // never answer; hold the connection until the client or the server ends it
  bool closeWithoutReply = false;  // close the connection at once
  bool closeAfterReply = false;    // close after the reply instead of waiting for another request
  std::optional<std::string> raw;  // sent as it is instead of a composed reply, then the connection closes
  std::optional<std::string> rawHead;  // sent as it is instead of the composed head; the body follows
  // Above 0: the head and a plain body go out in writes of at most this many
  // bytes, each sent on its own (for readers that must cope with dribbled bytes).
  size_t writeSize = 0;

  // A multipart/x-mixed-replace reply: the head carries this boundary and the parts
  // follow one by one, each after its delay.
  std::string boundary;
  std::vector<StreamPart> parts;
  bool endMultipart = true;      // then send the closing delimiter and close
  bool stallAfterParts = false;  // then keep the connection open without sending more

  // Bytes after the head come from the test (the head is sent without length).
  std::shared_ptr<LiveStream> live;

  static ScriptedReply text(int status, std::string body, Fields headers = {});
  // The same reply with its body compressed the way the request's
  // Accept-Encoding allows ("gzip" before "deflate", zlib-wrapped; with
  // `rawDeflate` a bare deflate stream), with the matching Content-Encoding;
  // unchanged when the request asks for neither.
  ScriptedReply compressedFor(const RecordedRequest& request, bool rawDeflate = false) const;
};

// `body` compressed as "gzip" or "deflate" (zlib wrapper, or none with `raw`).
std::string compressBody(std::string_view body, std::string_view coding, bool raw = false);

// The loopback address a fake listens on.
enum class Loopback { V4, V6 };

class FakeHttpServer {
 public:
  using Handler = std::function<ScriptedReply(const RecordedRequest&)>;

  // Listens on 127.0.0.1, or on ::1 (throws when the machine has no IPv6
  // loopback: ask `hasIpv6Loopback` first).
  explicit FakeHttpServer(Loopback loopback = Loopback::V4);
  static bool hasIpv6Loopback();
  ~FakeHttpServer();
  FakeHttpServer(const FakeHttpServer&) = delete;
  FakeHttpServer& operator=(const FakeHttpServer&) = delete;

  uint16_t port() const { return _port; }
  // "127.0.0.1:port" (or "[::1]:port").
  std::string hostPort() const;
  // "http://127.0.0.1:port" (or "http://[::1]:port") followed by the path and query.
  std::string url(std::string_view pathAndQuery) const;

  // The reply to requests whose target (path and query) is `pattern`, or, when no
  // target matches, whose path is `pattern`.
  void route(const std::string& pattern, ScriptedReply reply);
  void route(const std::string& pattern, Handler handler);
  // The reply when no route matches; 404 at first.
  void setFallback(Handler handler);

  std::vector<RecordedRequest> requests() const;
  size_t requestCount() const;
  // Waits (without an event loop) until `count` requests have arrived.
  bool waitForRequests(size_t count, std::chrono::milliseconds timeout) const;
  // Connections accepted so far, and those whose client has closed its end.
  int connectionsAccepted() const;
  int connectionsClosedByClient() const;
  bool waitForClientCloses(int count, std::chrono::milliseconds timeout) const;
  void clearRequests();

  void stop();

 private:
  void acceptLoop();
  void serve(int fd, int connection);
  // Sends a reply; false when the connection must close afterwards.
  bool reply(int fd, const RecordedRequest& request, const ScriptedReply& script);
  Handler handlerFor(const RecordedRequest& request) const;
  // Waits up to `duration` unless stopped or the client closes; false when either happened.
  bool pause(int fd, std::chrono::milliseconds duration);
  void noteClientClosed();

  mutable std::mutex _mutex;
  mutable std::condition_variable _changed;
  int _listenFd = -1;
  int _wakePipe[2] = {-1, -1};
  uint16_t _port = 0;
  Loopback _loopback = Loopback::V4;
  bool _stopping = false;
  std::thread _acceptThread;
  std::vector<std::thread> _connectionThreads;
  std::vector<int> _openFds;
  std::map<std::string, Handler> _routes;
  Handler _fallback;
  std::vector<RecordedRequest> _requests;
  int _accepted = 0;
  int _clientCloses = 0;
};

// The usual reason phrase of a status ("OK", "Not Found", ...).
std::string reasonPhrase(int status);

}  // namespace testpeers
