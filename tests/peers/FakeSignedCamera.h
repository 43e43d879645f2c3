#pragma once
// A fake maker IP camera on 127.0.0.1, built on FakeHttpServer:
//
// - `FakeCameraPages`: the camera's own pages, installable on any
//   FakeHttpServer (so also beside FakeCamera's picture streams): the
//   information document "/common/info.cgi" (Basic credentials checked when an
//   account is set), the output state "/config/notify.cgi", and every other
//   path (commands, pan-tilt-zoom, digital output) answered "200 OK" unless it
//   is protected, then it needs the account's Basic credentials.
// - `FakeSignedCamera`: those pages plus the packetised H.264 stream
//   "/video/ACVS-H264.cgi" with the challenge login
//   "/common/authentication.cgi" (act=request hands out Challenge, Cookie and
//   PublicKey; act=login checks the login password, the HMAC-MD5 values a
//   client must compute), and the signed requests that follow it: the stream
//   request, the setting commands and "/config/keepalive.cgi", whose "sid" and
//   "ts" it verifies against the session's private key. A stream request whose
//   signature is wrong is answered 401. Every signed request is recorded with
//   the outcome of its check.
//
// Streams: a reply head ("HTTP/1.0 200 OK" by default), then packets (32-byte
// header by default) carrying real H.264 pictures made with FFmpeg (64x48, a
// key picture every 5), sent by a feeder thread at an interval, or pushed by the
// test itself (`StreamOptions::manual`, `liveStream`).
//
// Threads: FakeHttpServer serves each connection on a thread of its own; each
// stream is written by a feeder thread. All methods are safe from any thread.
// Every stream is bounded (`kMaxPackets`) and ends at `stop` (or the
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

// The camera pages: information document, output state, command paths.
class FakeCameraPages {
 public:
  // Installs the routes "/common/info.cgi", "/config/notify.cgi" and the
  // fallback on `server`. The routes keep their state alive by themselves.
  explicit FakeCameraPages(FakeHttpServer& server);

  // The account whose Basic credentials "/common/info.cgi" and the protected
  // paths need; none: nothing is checked.
  void setAccount(std::string user, std::string password);
  // The lines of the information document ("key=value", joined by CR LF).
  void setInfo(Fields fields);
  // The reply of "/common/info.cgi" as it is (status 200) or a status of its own.
  void setInfoBody(std::string body);
  void setInfoStatus(int status);
  // The reply of "/config/notify.cgi" (status 200).
  void setNotifyBody(std::string body);
  // Requests to `path` need the account's Basic credentials.
  void protect(const std::string& path);
  // What the pages answer a path that has no route of its own (a command).
  FakeHttpServer::Handler commandHandler() const;

  // A plain information document.
  static Fields infoFields(const std::string& model, const std::string& ptz, const std::string& outputs,
                           const std::string& macaddr = "00:11:22:33:44:55",
                           const std::string& version = "1.25");

 private:
  struct State;
  std::shared_ptr<State> _state;
};

class FakeSignedCamera {
 public:
  static constexpr int kMaxPackets = 100000;

  enum class LoginAnswer {
    Normal,       // challenge, then the login's result as computed
    NoPublicKey,  // the challenge reply leaves out PublicKey
    Refuse,       // the login answers "LoginResult=fail" whatever it carries
    OddCookie,    // the cookie holds characters a request head must not carry
  };

  struct StreamOptions {
    // Payloads of the video packets, sent in turn (cycling); empty: the
    // fixture H.264 pictures.
    std::vector<std::string> frames;
    // Video packets per connection (0: until the client leaves, at most
    // kMaxPackets); then the connection closes, or stalls with `stallAtEnd`.
    int packetCount = 0;
    bool stallAtEnd = false;
    std::chrono::milliseconds interval{10};
    // An audio packet after every video packet.
    bool audioBetween = false;
    // Header length of every packet (at least 12).
    uint32_t headerLength = 32;
    // Packets per write, and writes per packet (a packet cut into that many pieces).
    int packetsPerWrite = 1;
    int writesPerPacket = 1;
    // The test pushes the packets itself through `liveStream`.
    bool manual = false;
    std::string statusLine = "HTTP/1.0 200 OK";
    Fields replyFields;
    // Bytes sent right after the head, before the first packet.
    std::string afterHead;
  };

  // A request that carried "sid" and "ts".
  struct SignedRequest {
    RecordedRequest request;
    std::string ts;
    std::string sid;
    bool valid = false;  // sid, cookie and private key as the session expects
  };

  explicit FakeSignedCamera(Loopback loopback = Loopback::V4);
  ~FakeSignedCamera();
  FakeSignedCamera(const FakeSignedCamera&) = delete;
  FakeSignedCamera& operator=(const FakeSignedCamera&) = delete;

  FakeCameraPages& pages() { return _pages; }
  FakeHttpServer& server() { return _server; }
  uint16_t port() const { return _server.port(); }
  std::string hostPort() const { return _server.hostPort(); }
  std::string url(const std::string& pathAndQuery) const { return _server.url(pathAndQuery); }
  std::vector<RecordedRequest> requests() const { return _server.requests(); }

  // The account of the challenge login; from then on the stream needs a signed
  // request of a logged-in session.
  void requireLogin(const std::string& user, const std::string& password);
  void setLoginAnswer(LoginAnswer answer);
  // The login replies come compressed when the request accepts it (see
  // ScriptedReply::compressedFor).
  void setCompressLoginReplies(bool compress);
  void setStream(StreamOptions options);

  // Signed requests by kind, in arrival order.
  std::vector<SignedRequest> streamRequests() const;
  std::vector<SignedRequest> keepAlives() const;
  std::vector<SignedRequest> settingCommands() const;
  int challengesAnswered() const;
  int loginsAccepted() const;
  int loginsRefused() const;
  int streamsOpened() const;
  int packetsSent() const;
  // The live stream of the `index`th stream connection (manual streams);
  // waits up to `timeout` (without an event loop).
  std::shared_ptr<LiveStream> liveStream(size_t index, std::chrono::milliseconds timeout) const;

  // The bytes of one packet: the 4 type bytes, header length, payload length
  // (little-endian), zero bytes up to the header length, the payload.
  static std::string packet(const std::string& typeBytes, const std::string& payload,
                            uint32_t headerLength = 32);
  static std::string videoPacket(const std::string& payload, uint32_t headerLength = 32);
  static std::string audioPacket(const std::string& payload, uint32_t headerLength = 32);
  // Encoded pictures of the fixture pattern (H.264, Annex B).
  static std::vector<std::string> fixtureFrames(int width = 64, int height = 48, int count = 10);
  // The login values as the camera computes them.
  static std::string hmacHex(const std::string& message, const std::string& key);

  void stop();

  struct State;

 private:
  FakeHttpServer _server;
  FakeCameraPages _pages;
  std::shared_ptr<State> _state;
};

}  // namespace testpeers
