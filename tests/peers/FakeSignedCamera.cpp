/*
 * Two fakes share one FakeHttpServer. FakeCameraPages answers the info and notify pages and plain
 * commands, optionally behind Basic authentication. FakeSignedCamera adds a challenge login,
 * HMAC-MD5-signed requests and a live stream fed by threads of its own. A login session is kept
 * per cookie and, once accepted, holds a private key; later requests must carry a "sid" equal to
 * the HMAC of "ts" plus the path under that key. Each opened stream gets a LiveStream and, unless
 * manual, a feeder thread; stop() wakes, closes and joins these, and all counters and records sit
 * in State under one mutex.
 */
#include "tests/peers/FakeSignedCamera.h"

#include <algorithm>
#include <set>
#include <tuple>

extern "C" {
#include <libavutil/log.h>
}

#include "core/Base64.h"
#include "platform/Crypto.h"
#include "platform/PercentEncoding.h"
#include "tests/support/FixtureEncoder.h"

namespace testpeers {
namespace {

using namespace std::chrono_literals;
using platform::percentDecode;

// The first value of each name in a query ("a=1&b=2"), percent-decoded.
std::map<std::string, std::string> queryValues(const std::string& query) {
  std::map<std::string, std::string> values;
  size_t start = 0;
  // Running while start <= size reads the item after the last '&'. An empty query gives one empty
  // item, which has no '=' and adds nothing. emplace keeps the first value of a repeated name, so
  // "a=1&a=2" yields a=1.
  while (start <= query.size()) {
    size_t end = query.find('&', start);
    if (end == std::string::npos) end = query.size();
    const std::string item = query.substr(start, end - start);
    const size_t equals = item.find('=');
    if (equals != std::string::npos)
      values.emplace(item.substr(0, equals), percentDecode(item.substr(equals + 1)));
    start = end + 1;
  }
  return values;
}

// One value of a "Cookie" field ("LANG=en_us; Cur_PvKey=...; uid=...").
std::optional<std::string> cookieValue(const RecordedRequest& request, const std::string& name) {
  auto field = request.header("Cookie");
  if (!field) return std::nullopt;
  size_t start = 0;
  while (start < field->size()) {
    size_t end = field->find(';', start);
    if (end == std::string::npos) end = field->size();
    // Leading spaces are stripped, so "LANG=en_us; uid=sess1" yields uid "sess1". The first item
    // with the name wins, and only the text after its first '=' is returned.
    std::string item = field->substr(start, end - start);
    while (!item.empty() && item.front() == ' ') item.erase(item.begin());
    const size_t equals = item.find('=');
    if (equals != std::string::npos && item.substr(0, equals) == name) return item.substr(equals + 1);
    start = end + 1;
  }
  return std::nullopt;
}

// Least significant byte first: 0x0102 gives the bytes 02 01 00 00.
std::string littleEndian(uint32_t value) {
  std::string out(4, '\0');
  for (int i = 0; i < 4; ++i) out[static_cast<size_t>(i)] = static_cast<char>((value >> (8 * i)) & 0xff);
  return out;
}

ScriptedReply unauthorized() {
  ScriptedReply reply =
      ScriptedReply::text(401, "Unauthorized", {{"WWW-Authenticate", "Basic realm=\"FakeCamera\""}});
  return reply;
}

}  // namespace

// --- the camera pages ----------------------------------------------------------------------

struct FakeCameraPages::State {
  std::mutex mutex;
  std::optional<std::pair<std::string, std::string>> account;
  std::string infoBody;
  int infoStatus = 200;
  std::string notifyBody = "output1=off\r\n";
  std::set<std::string> protectedPaths;

  // With no account set, every request passes. Otherwise the Authorization field must equal "Basic
  // " plus the Base64 of "user:password", character for character.
  bool authorized(const RecordedRequest& request) {
    std::lock_guard lock(mutex);
    if (!account) return true;
    auto field = request.header("Authorization");
    return field && *field == "Basic " + core::Base64::encodeText(account->first + ":" + account->second);
  }
  bool isProtected(const std::string& path) {
    std::lock_guard lock(mutex);
    return protectedPaths.count(path) > 0;
  }
};

// The handlers capture the shared State rather than this, so the state stays alive as long as the
// server holds them.
FakeCameraPages::FakeCameraPages(FakeHttpServer& server) : _state(std::make_shared<State>()) {
  setInfo(infoFields("ZIC-3100", "ptz", "1"));
  auto state = _state;
  server.route("/common/info.cgi", [state](const RecordedRequest& request) {
    // The info page always checks authorization. The notify page and the commands check it only
    // for paths passed to protect().
    if (!state->authorized(request)) return unauthorized();
    std::lock_guard lock(state->mutex);
    return ScriptedReply::text(state->infoStatus, state->infoBody);
  });
  server.route("/config/notify.cgi", [state](const RecordedRequest& request) {
    if (state->isProtected(request.path) && !state->authorized(request)) return unauthorized();
    std::lock_guard lock(state->mutex);
    return ScriptedReply::text(200, state->notifyBody);
  });
  // Every path without a route gets 200 "OK", or 401 if the path is protected and the request is
  // unauthorized.
  server.setFallback(commandHandler());
}

FakeHttpServer::Handler FakeCameraPages::commandHandler() const {
  return [state = _state](const RecordedRequest& request) {
    if (state->isProtected(request.path) && !state->authorized(request)) return unauthorized();
    return ScriptedReply::text(200, "OK");
  };
}

void FakeCameraPages::setAccount(std::string user, std::string password) {
  std::lock_guard lock(_state->mutex);
  _state->account.emplace(std::move(user), std::move(password));
}

void FakeCameraPages::setInfo(Fields fields) {
  std::string body;
  for (const auto& [key, value] : fields) body += key + "=" + value + "\r\n";
  setInfoBody(std::move(body));
}

void FakeCameraPages::setInfoBody(std::string body) {
  std::lock_guard lock(_state->mutex);
  _state->infoBody = std::move(body);
  // Setting a body resets the status to 200, so a setInfoStatus call takes effect only after the
  // last setInfo or setInfoBody.
  _state->infoStatus = 200;
}

void FakeCameraPages::setInfoStatus(int status) {
  std::lock_guard lock(_state->mutex);
  _state->infoStatus = status;
}

void FakeCameraPages::setNotifyBody(std::string body) {
  std::lock_guard lock(_state->mutex);
  _state->notifyBody = std::move(body);
}

void FakeCameraPages::protect(const std::string& path) {
  std::lock_guard lock(_state->mutex);
  _state->protectedPaths.insert(path);
}

Fields FakeCameraPages::infoFields(const std::string& model, const std::string& ptz,
                                   const std::string& outputs, const std::string& macaddr,
                                   const std::string& version) {
  return {{"model", model},     {"hw_version", "A"}, {"macaddr", macaddr},
          {"version", version}, {"ptz", ptz},        {"outputs", outputs}};
}

// --- the signed camera ---------------------------------------------------------------------

struct FakeSignedCamera::State {
  struct Session {
    std::string challenge;
    std::string publicKey;
    std::optional<std::string> privateKey;  // once logged in
  };

  mutable std::mutex mutex;
  std::condition_variable changed;
  bool stopping = false;
  std::optional<std::pair<std::string, std::string>> login;  // user, password
  LoginAnswer loginAnswer = LoginAnswer::Normal;
  bool compressLogin = false;
  StreamOptions stream;
  std::vector<std::string> defaultFrames;
  std::map<std::string, Session> sessions;  // by cookie
  // The serial numbers each challenge so that cookie, challenge and public key differ per request:
  // the third gives "sess3", "CH3x9f3a" and "PK3b7e1".
  int serial = 0;
  int challenges = 0;
  int loginsAccepted = 0;
  int loginsRefused = 0;
  int streamsOpened = 0;
  int packetsSent = 0;
  std::vector<SignedRequest> streamRequests, keepAlives, settingCommands;
  // lives grows with each opened stream and is never trimmed, so liveStream(index) finds streams
  // by the order they opened. feeders holds one thread per non-manual stream until stop() joins
  // it.
  std::vector<std::shared_ptr<LiveStream>> lives;
  std::vector<std::thread> feeders;

  // Checks "sid" and "ts" of a request against its session. `needsKey`: the
  // cookie must also carry the private key ("Cur_PvKey").
  SignedRequest check(const RecordedRequest& request, bool needsKey) {
    // sid and ts are filled in even when the check fails, so tests can inspect what was sent. The
    // request is valid only if its uid cookie names a session that has a private key, and, with
    // needsKey, its Cur_PvKey equals that key. In addition, ts must be non-empty and sid must
    // equal the hex HMAC-MD5 of ts followed by the path, keyed by the private key.
    SignedRequest signedRequest;
    signedRequest.request = request;
    auto values = queryValues(request.query);
    signedRequest.sid = values["sid"];
    signedRequest.ts = values["ts"];
    auto uid = cookieValue(request, "uid");
    // The lock is taken here, so callers must not hold mutex when calling, because std::mutex is
    // not recursive.
    std::lock_guard lock(mutex);
    if (!uid) return signedRequest;
    auto session = sessions.find(*uid);
    if (session == sessions.end() || !session->second.privateKey) return signedRequest;
    const std::string& key = *session->second.privateKey;
    if (needsKey && cookieValue(request, "Cur_PvKey") != std::optional<std::string>(key))
      return signedRequest;
    signedRequest.valid =
        !signedRequest.ts.empty() && signedRequest.sid == hmacHex(signedRequest.ts + request.path, key);
    return signedRequest;
  }

  // Waits up to `duration`; false once the camera stops or the client left.
  bool pause(const LiveStream& live, std::chrono::milliseconds duration) {
    std::unique_lock lock(mutex);
    // Returns early when stop() sets stopping and notifies. A 0 ms duration only polls.
    changed.wait_for(lock, duration, [this] { return stopping; });
    return !stopping && !live.clientGone();
  }
};

FakeSignedCamera::FakeSignedCamera(Loopback loopback)
    : _server(loopback), _pages(_server), _state(std::make_shared<State>()) {
  auto state = _state;
  // The default frames come from the shared fixture cache, built with its default size and count.
  for (const auto& frame : fixtureFrames()) state->defaultFrames.push_back(frame);

  _server.route("/common/authentication.cgi", [state](const RecordedRequest& request) {
    auto values = queryValues(request.query);
    std::lock_guard lock(state->mutex);
    if (values["act"] == "request") {
      ++state->challenges;
      const int n = ++state->serial;
      State::Session session;
      session.challenge = "CH" + std::to_string(n) + "x9f3a";
      session.publicKey = "PK" + std::to_string(n) + "b7e1";
      std::string cookie = "sess" + std::to_string(n);
      // With OddCookie, the cookie, and so the session's map key, carries a "; evil" suffix.
      // cookieValue cuts a Cookie field at ';', so a uid read back from one cannot contain that
      // suffix.
      if (state->loginAnswer == LoginAnswer::OddCookie) cookie += "; evil";
      state->sessions[cookie] = session;
      std::string body = "Challenge=" + session.challenge + "\r\nCookie=" + cookie + "\r\n";
      // NoPublicKey drops the PublicKey line, but the session keeps its public key for the login
      // check.
      if (state->loginAnswer != LoginAnswer::NoPublicKey) body += "PublicKey=" + session.publicKey + "\r\n";
      auto reply = ScriptedReply::text(200, body);
      return state->compressLogin ? reply.compressedFor(request) : reply;
    }
    if (values["act"] == "login") {
      auto uid = cookieValue(request, "uid");
      bool accepted = false;
      // A refused answer, a camera without a required login, a missing uid cookie, an unknown
      // session or a wrong user name all count as refused.
      if (uid && state->login && state->loginAnswer != LoginAnswer::Refuse) {
        auto session = state->sessions.find(*uid);
        if (session != state->sessions.end() && values["username"] == state->login->first) {
          // privateKey is the HMAC-MD5 of the challenge keyed by public key + password.
          // loginpassword must equal the HMAC-MD5 of the challenge keyed by that private key. On
          // success the key is stored in the session, and check() then uses it.
          const std::string privateKey =
              hmacHex(session->second.challenge, session->second.publicKey + state->login->second);
          if (values["loginpassword"] == hmacHex(session->second.challenge, privateKey)) {
            session->second.privateKey = privateKey;
            accepted = true;
          }
        }
      }
      // Exactly one of the two counters moves for each login request.
      ++(accepted ? state->loginsAccepted : state->loginsRefused);
      auto reply = ScriptedReply::text(200, accepted ? "LoginResult=success\r\n" : "LoginResult=fail\r\n");
      return state->compressLogin ? reply.compressedFor(request) : reply;
    }
    return ScriptedReply::text(400, "bad act");
  });

  _server.route("/config/keepalive.cgi", [state](const RecordedRequest& request) {
    // check takes the mutex itself, so it runs before the lock here. Every keep-alive is recorded,
    // valid or not.
    SignedRequest checked = state->check(request, false);
    const bool valid = checked.valid;
    {
      std::lock_guard lock(state->mutex);
      state->keepAlives.push_back(std::move(checked));
    }
    return valid ? ScriptedReply::text(200, "OK") : unauthorized();
  });

  _server.route("/video/ACVS-H264.cgi", [state](const RecordedRequest& request) {
    bool loginRequired;
    {
      std::lock_guard lock(state->mutex);
      loginRequired = state->login.has_value();
    }
    // Without a required login, every stream request is valid with empty sid and ts. With one, the
    // cookie must also carry the private key.
    SignedRequest checked =
        loginRequired ? state->check(request, true) : SignedRequest{request, "", "", true};
    const bool valid = checked.valid;
    std::lock_guard lock(state->mutex);
    state->streamRequests.push_back(std::move(checked));
    // A refused request, or one that arrives after stop(), gets a 401 and a closed connection, but
    // it is still recorded in streamRequests.
    if (!valid || state->stopping) {
      ScriptedReply refused = unauthorized();
      refused.closeAfterReply = true;
      return refused;
    }
    ++state->streamsOpened;
    const StreamOptions options = state->stream;
    auto live = std::make_shared<LiveStream>();
    state->lives.push_back(live);
    // Wakes liveStream() callers that are waiting for this stream.
    state->changed.notify_all();
    ScriptedReply reply;
    // The head is built from the configured status line and fields, and afterHead is queued on the
    // stream before any packet.
    std::string head = options.statusLine + "\r\n";
    for (const auto& [name, value] : options.replyFields) head += name + ": " + value + "\r\n";
    reply.rawHead = head + "\r\n";
    reply.live = live;
    if (!options.afterHead.empty()) live->send(options.afterHead);
    if (!options.manual) {
      // The closure holds only a weak pointer; if State is gone by the time the thread runs, it
      // exits at once.
      std::weak_ptr<State> weak = state;
      state->feeders.emplace_back([weak, live, options] {
        auto self = weak.lock();
        if (!self) return;
        // The head goes out first.
        while (!live->waitUntilAttached(20ms))
          if (!self->pause(*live, 0ms)) return;
        // Packets wait until the head is attached. Polling with pause(0ms) lets stop() or a
        // departed client end that wait.
        std::vector<std::string> frames = options.frames.empty() ? self->defaultFrames : options.frames;
        // A packetCount of 0 or less means kMaxPackets, and larger counts are capped at
        // kMaxPackets.
        const int count = options.packetCount > 0 ? std::min(options.packetCount, kMaxPackets) : kMaxPackets;
        std::string pending;
        int inWrite = 0;
        for (int i = 0; i < count; ++i) {
          std::string bytes =
              videoPacket(frames[static_cast<size_t>(i) % frames.size()], options.headerLength);
          if (options.audioBetween) bytes += audioPacket("audio-bytes", options.headerLength);
          const size_t pieces = static_cast<size_t>(std::max(1, options.writesPerPacket));
          // Each packet is cut into writesPerPacket pieces of ceil(size/pieces) bytes: 10 bytes in
          // 3 pieces gives 4, 4 and 2. Every piece but the last is sent along with whatever is
          // pending, with a pause after each. The last piece stays in pending.
          const size_t pieceSize = (bytes.size() + pieces - 1) / pieces;
          for (size_t at = 0; at < bytes.size(); at += pieceSize) {
            pending += bytes.substr(at, pieceSize);
            if (at + pieceSize < bytes.size()) {
              live->send(std::move(pending));
              pending.clear();
              if (!self->pause(*live, options.interval)) return;
            }
          }
          {
            std::lock_guard lock(self->mutex);
            // A packet is counted once all its bytes have been sent or are pending, before any
            // flushing write.
            ++self->packetsSent;
          }
          // With one piece per packet, packetsPerWrite packets share one write, and the final
          // packet always flushes: 3 per write over 7 packets gives writes of 3, 3 and 1.
          if (++inWrite >= std::max(1, options.packetsPerWrite) || i + 1 == count) {
            live->send(std::move(pending));
            pending.clear();
            inWrite = 0;
            if (!self->pause(*live, options.interval)) return;
          }
        }
        // stallAtEnd keeps the connection open without further data until stop() or the client
        // leaves. Otherwise the stream is closed after the last packet.
        if (options.stallAtEnd) {
          while (self->pause(*live, 50ms)) {
          }
          return;
        }
        live->close();
      });
    }
    return reply;
  });

  // Setting commands: any other request that carries "sid" and "ts"; the rest
  // are the camera pages' commands.
  _server.setFallback([state, commands = _pages.commandHandler()](const RecordedRequest& request) {
    // A request carrying both sid and ts is a setting command, checked with the private key. Any
    // other request goes to the pages' command handler, which keeps the protection set by
    // protect().
    auto values = queryValues(request.query);
    if (values.count("sid") && values.count("ts")) {
      SignedRequest checked = state->check(request, true);
      const bool valid = checked.valid;
      std::lock_guard lock(state->mutex);
      state->settingCommands.push_back(std::move(checked));
      return valid ? ScriptedReply::text(200, "OK") : unauthorized();
    }
    return commands(request);
  });
}

FakeSignedCamera::~FakeSignedCamera() {
  stop();
}

void FakeSignedCamera::stop() {
  // stopping is set and the threads taken out under the lock, but joining happens without it,
  // because feeders take the mutex in pause(). The order is to notify so waits end, close the
  // streams, stop the server, then join. A second call finds no threads left.
  std::vector<std::thread> feeders;
  std::vector<std::shared_ptr<LiveStream>> lives;
  {
    std::lock_guard lock(_state->mutex);
    _state->stopping = true;
    feeders.swap(_state->feeders);
    lives = _state->lives;
  }
  _state->changed.notify_all();
  for (auto& live : lives) live->close();
  _server.stop();
  for (auto& feeder : feeders)
    if (feeder.joinable()) feeder.join();
}

void FakeSignedCamera::requireLogin(const std::string& user, const std::string& password) {
  std::lock_guard lock(_state->mutex);
  _state->login.emplace(user, password);
}

void FakeSignedCamera::setLoginAnswer(LoginAnswer answer) {
  std::lock_guard lock(_state->mutex);
  _state->loginAnswer = answer;
}

void FakeSignedCamera::setCompressLoginReplies(bool compress) {
  std::lock_guard lock(_state->mutex);
  _state->compressLogin = compress;
}

void FakeSignedCamera::setStream(StreamOptions options) {
  std::lock_guard lock(_state->mutex);
  _state->stream = std::move(options);
}

std::vector<FakeSignedCamera::SignedRequest> FakeSignedCamera::streamRequests() const {
  std::lock_guard lock(_state->mutex);
  return _state->streamRequests;
}

std::vector<FakeSignedCamera::SignedRequest> FakeSignedCamera::keepAlives() const {
  std::lock_guard lock(_state->mutex);
  return _state->keepAlives;
}

std::vector<FakeSignedCamera::SignedRequest> FakeSignedCamera::settingCommands() const {
  std::lock_guard lock(_state->mutex);
  return _state->settingCommands;
}

int FakeSignedCamera::challengesAnswered() const {
  std::lock_guard lock(_state->mutex);
  return _state->challenges;
}

int FakeSignedCamera::loginsAccepted() const {
  std::lock_guard lock(_state->mutex);
  return _state->loginsAccepted;
}

int FakeSignedCamera::loginsRefused() const {
  std::lock_guard lock(_state->mutex);
  return _state->loginsRefused;
}

int FakeSignedCamera::streamsOpened() const {
  std::lock_guard lock(_state->mutex);
  return _state->streamsOpened;
}

int FakeSignedCamera::packetsSent() const {
  std::lock_guard lock(_state->mutex);
  return _state->packetsSent;
}

std::shared_ptr<LiveStream> FakeSignedCamera::liveStream(size_t index,
                                                         std::chrono::milliseconds timeout) const {
  std::unique_lock lock(_state->mutex);
  // Waits until the stream with this opening index exists or the camera stops. Returns nullptr if
  // neither happens within the timeout, or if the camera stopped first.
  _state->changed.wait_for(lock, timeout, [&] { return _state->lives.size() > index || _state->stopping; });
  return index < _state->lives.size() ? _state->lives[index] : nullptr;
}

std::string FakeSignedCamera::packet(const std::string& typeBytes, const std::string& payload,
                                     uint32_t headerLength) {
  // The header is the first four type bytes, zero-padded, then headerLength and the payload size
  // as little-endian 32-bit values, 12 bytes in all, then zeros up to headerLength. With
  // headerLength 16 and a 100-byte payload, the packet is 116 bytes. A headerLength below 12
  // leaves the header at 12 bytes.
  std::string bytes = typeBytes.substr(0, 4);
  bytes.resize(4, '\0');
  bytes += littleEndian(headerLength);
  bytes += littleEndian(static_cast<uint32_t>(payload.size()));
  if (headerLength > bytes.size()) bytes.resize(headerLength, '\0');
  return bytes + payload;
}

std::string FakeSignedCamera::videoPacket(const std::string& payload, uint32_t headerLength) {
  return packet(std::string("\x00\x00\x01\xF5", 4), payload, headerLength);
}

std::string FakeSignedCamera::audioPacket(const std::string& payload, uint32_t headerLength) {
  return packet(std::string("\x00\x00\x01\xF6", 4), payload, headerLength);
}

std::vector<std::string> FakeSignedCamera::fixtureFrames(int width, int height, int count) {
  // Made once per size and count: every camera of a test program streams the same pictures.
  static std::mutex cacheMutex;
  static std::map<std::tuple<int, int, int>, std::vector<std::string>> cache;
  // The cache lock is held across encoding, so concurrent first callers wait for a single build.
  // An empty entry means not yet built, so an empty encoder result is retried on the next call.
  std::lock_guard cacheLock(cacheMutex);
  auto& cached = cache[{width, height, count}];
  if (!cached.empty()) return cached;
  // Limits the encoder library's logging to errors while fixtures are encoded.
  av_log_set_level(AV_LOG_ERROR);
  testsupport::FixtureOptions options;
  options.codec = testsupport::FixtureCodec::H264;
  options.width = width;
  options.height = height;
  options.frameCount = count;
  options.gopLength = 5;
  std::vector<std::string> frames;
  for (const auto& frame : testsupport::encodeFixture(options))
    frames.emplace_back(frame.bytes.begin(), frame.bytes.end());
  cached = frames;
  return frames;
}

std::string FakeSignedCamera::hmacHex(const std::string& message, const std::string& key) {
  // Returns the HMAC-MD5 of message keyed by key, as a hex string. The login and the request
  // signatures both call it with this argument order.
  return platform::hexString(platform::hmacMd5(std::string_view(key), std::string_view(message)));
}

}  // namespace testpeers
