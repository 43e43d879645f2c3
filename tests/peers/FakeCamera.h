#pragma once
// A fake IP camera on 127.0.0.1 that serves picture streams over HTTP, built on
// FakeHttpServer: a server-push stream (multipart/x-mixed-replace) of real JPEG
// pictures, a single JPEG picture, a plain text reply, any status, a stall or
// an immediate close, per path. Options cut the stream's bytes the way cameras
// do: a part split across several writes, several parts in one write, parts
// without "Content-Length" (or with a bad one), a hand-written status line
// (HTTP/1.0, a reason phrase with blanks). A path may ask for Basic
// credentials, answering 401 with a challenge until they come.
//
// Every request is recorded (FakeHttpServer's `requests`).
//
// Threads: FakeHttpServer serves each connection on a thread of its own; each
// stream is written by a feeder thread of the camera. All methods are safe from
// any thread. Every stream is bounded (`kMaxParts`) and ends at `stop` (or the
// destructor), which joins every thread.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/peers/FakeHttpServer.h"

namespace testpeers {

class FakeCamera {
 public:
  // The most parts one stream sends.
  static constexpr int kMaxParts = 100000;

  enum class Kind {
    Multipart,   // a server-push stream of `pictures`
    SingleJpeg,  // one picture as "image/jpeg", then the connection closes
    Plain,       // `body` as "text/plain" without length, `partCount` times, then a close
    Status,      // `status` with `body`, then the connection closes
    Stall,       // never answers
    Close,       // closes the connection at once
  };

  // How a part announces its length.
  enum class PartLength { Exact, Missing, Zero, Negative, Huge };

  struct Stream {
    Kind kind = Kind::Multipart;
    // The pictures, sent in turn (cycling); empty: one 64x48 JPEG made at start.
    std::vector<std::string> pictures;
    // Multipart and Plain: how many parts (bodies) to send (0: until the client
    // leaves or the camera stops, at most kMaxParts); then the connection
    // closes, or stalls when `stallAtEnd` is set.
    int partCount = 0;
    bool stallAtEnd = false;
    // Multipart: after the parts, close without the closing delimiter.
    bool closeWithoutDelimiter = false;
    // Parts per write, and writes per part (a part cut into that many pieces).
    int partsPerWrite = 1;
    int writesPerPart = 1;
    // The pause between two writes.
    std::chrono::milliseconds interval{5};
    std::string boundary = "fakecameraboundary";
    std::string contentType = "image/jpeg";
    PartLength partLength = PartLength::Exact;
    // Extra fields of every part ("Local-Time", ...).
    Fields partFields;
    // The reply's status line; empty: "HTTP/1.0 200 OK" (or the status's line).
    std::string statusLine;
    // Status and Plain replies.
    int status = 200;
    std::string body;
    // Bytes sent between the reply head and the first part.
    std::string preamble;
    // Extra reply head fields.
    Fields replyFields;
  };

  FakeCamera();
  ~FakeCamera();
  FakeCamera(const FakeCamera&) = delete;
  FakeCamera& operator=(const FakeCamera&) = delete;

  // What a path serves. A path without a stream answers 404.
  void serve(const std::string& path, Stream stream);
  // Requests to `path` need Basic credentials for `user` and `password`
  // (realm "FakeCamera"); without them: 401 with a Basic challenge.
  void requireCredentials(const std::string& path, const std::string& user, const std::string& password);
  // Answers `path` with a redirect to `location`.
  void redirect(const std::string& path, const std::string& location);

  FakeHttpServer& server() { return _server; }
  uint16_t port() const { return _server.port(); }
  std::string hostPort() const { return _server.hostPort(); }
  std::string url(const std::string& path) const { return _server.url(path); }
  std::vector<RecordedRequest> requests() const { return _server.requests(); }
  size_t requestCount() const { return _server.requestCount(); }
  // Parts written so far, over every stream.
  int partsSent() const;

  // The bytes of one part as the camera writes it.
  static std::string partBytes(const Stream& stream, const std::string& picture);
  // A small JPEG picture of the fixture pattern.
  static std::string jpeg(int width, int height);

  void stop();

 private:
  ScriptedReply replyFor(const RecordedRequest& request, const std::string& path);
  void feed(std::shared_ptr<LiveStream> live, Stream stream);
  // Waits up to `duration`; false when the camera stops or the client left.
  bool pause(const LiveStream& live, std::chrono::milliseconds duration);

  FakeHttpServer _server;
  mutable std::mutex _mutex;
  std::condition_variable _changed;
  bool _stopping = false;
  std::map<std::string, Stream> _streams;
  std::map<std::string, std::pair<std::string, std::string>> _credentials;
  std::vector<std::thread> _feeders;
  int _partsSent = 0;
};

}  // namespace testpeers
