/*
 * Runs the recorder's login and live stream over a chain of short socket connections; playback
 * commands and the logout go as separate blocking URL requests. `didConnect` writes the request of
 * the current `_authStage`, `didWrite` starts the matching read, and `didRead` checks the answer
 * and advances the stage. `didDisconnect` then opens the next connection: the unauthenticated
 * login for the 401 challenge, the digest login for the identifier, then the stream. The stream's
 * bytes pass through the parser to the delegate. `_mutex` guards the stage, identifier and
 * playback flag shared with other threads, and `_socketGeneration` tells a callback whether its
 * socket is still current.
 */
#include "recorders/duvo/DynacolorDuvoHttpClient.h"

#include <cmath>
#include <ctime>

#include "core/Base64.h"
#include "core/StreamHandler.h"
#include "platform/Dispatch.h"
#include "platform/Log.h"
#include "platform/UrlLoader.h"

namespace recorders {
namespace {

using namespace std::chrono_literals;

// How much of the stream one read takes at most.
constexpr size_t kStreamReadLength = 256u << 10;

// Errors handed to the delegate. The first is sent on any unplanned close, the second when the
// digest login yields no identifier, the third on a 401 login or a refused stream, and the last on
// any other refused login.
const DuvoError kDisconnected{"Disconnected", "Network loss.", 0};
const DuvoError kTooManyUsers{"Too many users", "There is another administrator online", 0};
const DuvoError kStreamRefused{"401 Unauthorized", "Input correct combination of Username and password.", 0};
const DuvoError kLoginFailed{"Login failed.", "", 0};

// Sends the logout from the global queue, so no thread that runs sockets waits
// for the recorder, then runs `afterwards` on the main thread.
void logOutThen(platform::UrlRequest request, platform::Task afterwards) {
  platform::requestThenMain(
      [request = std::move(request)] { platform::UrlLoader::sendSynchronousRequest(request); },
      [afterwards = std::move(afterwards)] {
        // The logout's answer is ignored; `afterwards` may be empty.
        if (afterwards) afterwards();
      });
}

// Silences and closes a socket the client has let go of; the relay it may
// still call until then is kept with it. Runs on the socket's (main) thread.
platform::Task closing(std::shared_ptr<platform::AsyncSocket> socket, std::shared_ptr<void> relay) {
  // No socket gives no task, so callers test the task before running it.
  if (!socket) return {};
  // Holding `relay` keeps the delegate the socket points at alive until the socket is silenced.
  return [socket = std::move(socket), relay = std::move(relay)] {
    socket->setDelegate(nullptr);
    socket->disconnect();
  };
}

}  // namespace

class DynacolorDuvoHttpClient::SocketRelay : public platform::AsyncSocketDelegate {
 public:
  // Holds the client weakly, so the socket's delegate never keeps the client alive; each callback
  // is dropped once the client is gone.
  explicit SocketRelay(std::weak_ptr<DynacolorDuvoHttpClient> client) : _client(std::move(client)) {}

  void didConnect(platform::AsyncSocket& socket, const std::string&, uint16_t) override {
    if (auto client = _client.lock()) client->didConnect(socket);
  }
  void willDisconnectWithError(platform::AsyncSocket&, const std::string& error) override {
    if (auto client = _client.lock()) client->willDisconnectWithError(error);
  }
  void didDisconnect(platform::AsyncSocket& socket) override {
    if (auto client = _client.lock()) client->didDisconnect(socket);
  }
  void didRead(platform::AsyncSocket& socket, std::span<const uint8_t> data, long tag) override {
    if (auto client = _client.lock()) client->didRead(socket, data, tag);
  }
  void didWrite(platform::AsyncSocket&, long tag) override {
    if (auto client = _client.lock()) client->didWrite(tag);
  }
  // A silent recorder is waited for up to the silence limit, then the connection ends.
  platform::Duration shouldTimeoutRead(platform::AsyncSocket& socket, long, platform::Duration,
                                       size_t) override {
    if (auto client = _client.lock())
      return client->_silence.extension(client->_timeout, socket.lastReceived());
    // No extension once the client is gone.
    return platform::Duration(0);
  }

 private:
  std::weak_ptr<DynacolorDuvoHttpClient> _client;
};

DynacolorDuvoHttpClient::DynacolorDuvoHttpClient(const std::string& url,
                                                 std::weak_ptr<DynacolorDuvoHttpClientDelegate> delegate,
                                                 platform::Duration timeout)
    : _imgBuffer(std::make_shared<std::vector<uint8_t>>()),
      _delegate(std::move(delegate)),
      _timeout(timeout) {
  // Room for 1 MiB up front; login replies and stream reads all reuse this one buffer.
  _imgBuffer->reserve(1u << 20);
  // An invalid text leaves user, password or host absent; an absent host is then connected to as
  // an empty host name.
  duvo::ConnectionText text = duvo::parseConnectionText(url);
  _userName = std::move(text.user);
  _password = std::move(text.password);
  _host = std::move(text.host);
  _port = text.port;
}

DynacolorDuvoHttpClient::~DynacolorDuvoHttpClient() {
  // The owner normally tears the client down; a client dropped without that
  // still logs out. The relay no longer reaches this client, and the socket is
  // closed on its own thread, after the logout as `teardown` does it.
  platform::Task close = closing(std::shared_ptr<platform::AsyncSocket>(_socket.release()), _relay);
  // An identifier means the login is still held on the recorder. `teardown` clears it, so a
  // torn-down client sends no second logout.
  if (_Thread_ID) {
    logOutThen(logoutRequest(*_Thread_ID), std::move(close));
    return;
  }
  if (!close) return;
  // The close runs on the main thread, where the socket's callbacks run.
  if (platform::isMainThread())
    close();
  else
    platform::mainQueue().async(std::move(close));
}

void DynacolorDuvoHttpClient::start() {
  // A client that was stopped or torn down while it held a socket never connects again. A start
  // while connected does nothing.
  if (_socket || _socketRetired) return;
  {
    std::lock_guard lock(_mutex);
    _connectedPlaybackMedia = false;
    // Every start begins the login from scratch, with no playback.
    _authStage = kStageFirstConnection;
  }
  makeSocket();
  connectSocket();
}

void DynacolorDuvoHttpClient::makeSocket() {
  // One relay serves the client's whole life and is shared by every socket it makes. The socket
  // gets only a raw pointer, so `_relay` must outlive it.
  if (!_relay) _relay = std::make_shared<SocketRelay>(weak_from_this());
  _socket = std::make_unique<platform::AsyncSocket>(_relay.get());
  // A new generation tells stream callbacks that the socket they ran under has been replaced.
  ++_socketGeneration;
  // Reset so that a close flagged for an earlier socket is not taken for this one's.
  _closedByRecorder = false;
}

void DynacolorDuvoHttpClient::dropSocket() {
  if (!_socket) return;
  // Silenced first, so the disconnect reaches no callback of this client.
  _socket->setDelegate(nullptr);
  _socket->disconnect();
  _socket.reset();
  ++_socketGeneration;
}

void DynacolorDuvoHttpClient::connectSocket() {
  std::string error;
  // A connection that cannot even start is reported as an error. The socket is kept, and no next
  // connection follows.
  if (_socket->connectToHost(_host.value_or(""), _port, _timeout, &error)) return;
  if (error.empty()) error = "no host to connect to";
  platform::log("Error to connect. The reason is " + error);
  reportError(DuvoError{error, "", 0});
}

void DynacolorDuvoHttpClient::stop() {
  if (_socket) {
    dropSocket();
    // A socket is retired only if one existed, so a stop before `start` still allows a later
    // start.
    _socketRetired = true;
  }
  setStage(kStageStopped);
}

void DynacolorDuvoHttpClient::teardown(platform::Task then) {
  core::OptString id;
  {
    std::lock_guard lock(_mutex);
    // Swapped out under the lock. From here on neither the destructor nor a second teardown logs
    // out with it, and playback commands read it as absent.
    id.swap(_Thread_ID);
  }
  // The next login asks for a new challenge.
  _digestHeaderData.clear();
  if (!id) {
    stop();
    // Queued, so `then` runs on the main thread after this call returns.
    if (then) platform::mainQueue().async(std::move(then));
    return;
  }
  // Silenced now, closed after the logout: the recorder sees the logout while
  // the stream it ends is still open, as with a logout sent before the close.
  std::shared_ptr<platform::AsyncSocket> socket;
  if (_socket) {
    _socket->setDelegate(nullptr);
    // From here the closing task owns the socket. `_socket` is empty, so the socket's late
    // callbacks fail the identity checks.
    socket.reset(_socket.release());
    ++_socketGeneration;
    _socketRetired = true;
  }
  setStage(kStageStopped);
  logOutThen(logoutRequest(*id), [close = closing(std::move(socket), _relay), then = std::move(then)] {
    if (close) close();
    if (then) then();
  });
}

void DynacolorDuvoHttpClient::setStage(int32_t stage) {
  std::lock_guard lock(_mutex);
  _authStage = stage;
}

int32_t DynacolorDuvoHttpClient::authStage() const {
  std::lock_guard lock(_mutex);
  return _authStage;
}

core::OptString DynacolorDuvoHttpClient::threadId() const {
  std::lock_guard lock(_mutex);
  return _Thread_ID;
}

bool DynacolorDuvoHttpClient::connectedPlaybackMedia() const {
  std::lock_guard lock(_mutex);
  return _connectedPlaybackMedia;
}

core::OptString DynacolorDuvoHttpClient::clientId() const {
  std::lock_guard lock(_mutex);
  return _clientId;
}

void DynacolorDuvoHttpClient::setClientId(const core::OptString& clientId) {
  std::lock_guard lock(_mutex);
  _clientId = clientId;
}

bool DynacolorDuvoHttpClient::isStopped() const {
  std::lock_guard lock(_mutex);
  return _isStopped;
}

void DynacolorDuvoHttpClient::setIsStopped(bool stopped) {
  std::lock_guard lock(_mutex);
  _isStopped = stopped;
}

// ---- socket callbacks -------------------------------------------------------

void DynacolorDuvoHttpClient::didConnect(platform::AsyncSocket& socket) {
  // A callback from a socket the client has let go of is ignored.
  if (&socket != _socket.get()) return;
  int32_t stage;
  {
    std::lock_guard lock(_mutex);
    _isStopped = false;
    stage = _authStage;
  }
  switch (stage) {
    // The first connection asks without credentials to get the digest challenge.
    case kStageFirstConnection:
      _digestHeaderData.clear();
      socket.writeData(duvo::unauthenticatedLoginRequest(), _timeout, kWriteLogin);
      break;
    case kStageSecondConnection: {
      // The challenge comes from the 401 head kept by `onChallengeRead`; each digest login gets a
      // fresh client nonce.
      const duvo::DigestChallenge challenge = duvo::digestChallengeOf(_digestHeaderData);
      const std::string authorization =
          duvo::digestAuthorization(_userName, _password, challenge, duvo::randomClientNonce());
      socket.writeData(duvo::digestLoginRequest(authorization), _timeout, kWriteDigestLogin);
      break;
    }
    case kStageStream:
      // The identifier from the digest login names the stream asked for.
      socket.writeData(duvo::streamRequest(core::orNull(threadId()), duvo::hostForUrl(_host.value_or(""))),
                       _timeout, kWriteStreamRequest);
      break;
    default:
      break;
  }
}

void DynacolorDuvoHttpClient::didWrite(long tag) {
  // After `stop` or `teardown` there is no socket to read from.
  if (!_socket) return;
  switch (tag) {
    case kWriteLogin:
      readReply(kReadChallenge);
      break;
    case kWriteDigestLogin:
      readReply(kReadIdentifier);
      break;
    case kWriteStreamRequest:
      readReply(kReadStreamHead);
      break;
    default:
      break;
  }
}

void DynacolorDuvoHttpClient::readReply(long tag) {
  // Each reply read starts from an empty buffer and may take one byte more than the limit, so an
  // answer over the limit can be told apart.
  _imgBuffer->clear();
  _socket->readData(_timeout, tag, _imgBuffer, duvo::kMaxLoginReply + 1);
}

void DynacolorDuvoHttpClient::didRead(platform::AsyncSocket& socket, std::span<const uint8_t> data,
                                      long tag) {
  if (&socket != _socket.get()) return;
  if (tag == kReadStream) {
    // `feedStream` may end with the delegate stopping or restarting the client; a changed
    // generation means this socket is no longer read.
    const uint64_t generation = _socketGeneration;
    feedStream(data);
    if (_socketGeneration != generation || !_socket) return;  // stopped while delivering
    _imgBuffer->clear();
    socket.readData(_timeout, kReadStream, _imgBuffer, kStreamReadLength);
    return;
  }
  switch (tag) {
    case kReadChallenge:
      onChallengeRead();
      break;
    case kReadIdentifier:
      onIdentifierRead();
      break;
    case kReadStreamHead:
      onStreamHeadRead();
      break;
    default:
      // Unknown tags start no further read.
      return;
  }
}

void DynacolorDuvoHttpClient::onChallengeRead() {
  const std::span<const uint8_t> reply(*_imgBuffer);
  // The 401 answer counts as complete only after the second "\r\n\r\n" (past a leading one); until
  // then the read goes on.
  const size_t end = duvo::findDoublePos("\r\n\r\n", reply);
  if (end == 0) {
    if (reply.size() > duvo::kMaxLoginReply) return failConnection("login answer too long");
    // Asks only for what is left of the limit, counting what the buffer already holds.
    _socket->readData(_timeout, kReadChallenge, _imgBuffer, duvo::kMaxLoginReply + 1 - reply.size());
    return;
  }
  _digestHeaderData.assign(reply.begin(), reply.begin() + static_cast<std::ptrdiff_t>(end));
  // Anything but a 401 closes the connection with no next stage, so `didDisconnect` reports a
  // loss.
  if (duvo::statusCodeOf(_digestHeaderData) != 401) return failConnection("unexpected answer to the login");
  setStage(kStageChallenged);
  // A close by the client: `didDisconnect` sees the challenged stage and opens the digest
  // connection.
  _socket->disconnect();
}

void DynacolorDuvoHttpClient::onIdentifierRead() {
  const std::span<const uint8_t> reply(*_imgBuffer);
  const size_t end = duvo::findDoublePos("\r\n\r\n", reply);
  if (end == 0) {
    if (reply.size() > duvo::kMaxLoginReply) return failConnection("login answer too long");
    _socket->readData(_timeout, kReadIdentifier, _imgBuffer, duvo::kMaxLoginReply + 1 - reply.size());
    return;
  }
  const std::optional<int> status = duvo::statusCodeOf(reply);
  if (!status) return failConnection("unexpected answer to the digest login");
  if (*status != 200) {
    // Refused: said as such, so the owner can show it and try again later.
    reportError(*status == 401 ? kStreamRefused : kLoginFailed);
    stop();
    return;
  }
  const std::string answer(reply.begin(), reply.begin() + static_cast<std::ptrdiff_t>(end));
  const duvo::LoginIdentifier found = duvo::findLoginIdentifier(answer);
  // A refused or missing identifier is reported as another administrator being online.
  if (found.kind != duvo::LoginIdentifier::Kind::Found) {
    reportError(kTooManyUsers);
    stop();
    return;
  }
  {
    std::lock_guard lock(_mutex);
    _Thread_ID = found.identifier;
    // The identifier and the stage are set under one lock, so other threads see both or neither.
    _authStage = kStageIdentified;
  }
  // The stream goes on a fresh connection, opened from `didDisconnect`.
  _socket->disconnect();
}

void DynacolorDuvoHttpClient::onStreamHeadRead() {
  const std::span<const uint8_t> reply(*_imgBuffer);
  // Unlike the login answers, the stream's head ends at the first "\r\n\r\n"; what follows is
  // stream data.
  const size_t end = duvo::findPos("\r\n\r\n", reply);
  if (end == 0) {
    if (reply.size() > duvo::kMaxLoginReply) return failConnection("stream answer head too long");
    _socket->readData(_timeout, kReadStreamHead, _imgBuffer, duvo::kMaxLoginReply + 1 - reply.size());
    return;
  }
  const std::optional<int> status = duvo::statusCodeOf(reply);
  // Only a readable status other than 200 refuses. A head without a well-formed status line is
  // taken as the start of the stream.
  if (status && *status != 200) {
    reportError(kStreamRefused);
    stop();
    return;
  }
  // The bytes after the head are the start of the stream.
  _parser = duvo::DuvoStreamParser();
  const uint64_t generation = _socketGeneration;
  // Whatever followed the head in this read is the first stream data.
  std::vector<uint8_t> rest(reply.begin() + static_cast<std::ptrdiff_t>(end), reply.end());
  feedStream(rest);
  if (_socketGeneration != generation || !_socket) return;
  _imgBuffer->clear();
  _socket->readData(_timeout, kReadStream, _imgBuffer, kStreamReadLength);
}

void DynacolorDuvoHttpClient::feedStream(std::span<const uint8_t> bytes) {
  // The generation at the start of the feed. A handler that sees it changed stops the parser, and
  // a parser error is then not reported for a socket already gone.
  const uint64_t generation = _socketGeneration;
  const bool ok =
      _parser.feed(bytes, [this, generation](int channel, int format, std::span<const uint8_t> payload) {
        deliverPicture(channel, format, payload);
        return _socketGeneration == generation;  // the delegate may have stopped the client
      });
  // A broken stream ends the connection, which `didDisconnect` then handles.
  if (!ok && _socketGeneration == generation) failConnection(_parser.error());
}

void DynacolorDuvoHttpClient::deliverPicture(int channel, int format, std::span<const uint8_t> payload) {
  auto target = delegate();
  // Without a delegate the picture is lost, since the payload is valid only during this call.
  if (!target) return;
  platform::HttpResponse info;
  info.url = "http://";
  info.statusCode = 200;
  const char* contentType = duvo::contentTypeOfFormat(format);
  // Formats without a content type go out without the header.
  if (*contentType) info.setHeader("Content-Type", contentType);
  // `_deliveryMutex` lets only one delivery reach the delegate at a time.
  std::lock_guard lock(_deliveryMutex);
  target->dynaDuvoHttpClientDidReceiveData(shared_from_this(), payload, channel, info);
}

void DynacolorDuvoHttpClient::failConnection(const std::string& why) {
  platform::log("Dynacolor recorder connection ended: " + why);
  // Only disconnects; `didDisconnect` decides between a next connection and a reported loss.
  if (_socket) _socket->disconnect();
}

void DynacolorDuvoHttpClient::willDisconnectWithError(const std::string& error) {
  _lastSocketError = error;
  // No error: the recorder closed the connection (not a time-out, a silence or
  // a failed write, and not this client).
  _closedByRecorder = error.empty();
}

void DynacolorDuvoHttpClient::didDisconnect(platform::AsyncSocket& socket) {
  // Taken first, because the delegate told of the loss may drop its last reference to this client.
  auto self = shared_from_this();
  if (&socket != _socket.get()) return;
  bool nextConnection = false;
  {
    std::lock_guard lock(_mutex);
    _isStopped = true;
    // The two login connections end by design, and each close opens the next stage's connection.
    if (_authStage == kStageChallenged) {
      _authStage = kStageSecondConnection;
      nextConnection = true;
    } else if (_authStage == kStageIdentified) {
      _authStage = kStageStream;
      nextConnection = true;
    } else if (_authStage == kStageStream && _connectedPlaybackMedia && _closedByRecorder) {
      // The recorder closes a playback's stream at the end of the recording:
      // no loss. The login stays, back in live mode; its stream is asked for
      // again (once: a close after that is a loss).
      _connectedPlaybackMedia = false;
      nextConnection = true;
    }
  }
  dropSocket();  // allowed inside the socket's own callback
  if (nextConnection) {
    makeSocket();
    connectSocket();
    return;
  }
  // Any other close of the current socket is reported as a loss, such as a broken stream, an
  // unexpected login answer or a second close after a playback's end.
  if (auto target = delegate()) target->dynaDuvoHttpClientDidDisconnect(self, kDisconnected);
}

void DynacolorDuvoHttpClient::reportError(const DuvoError& error) {
  if (auto target = delegate()) target->dynaDuvoHttpClientDidReceiveError(shared_from_this(), error);
}

// ---- playback commands ------------------------------------------------------

int32_t DynacolorDuvoHttpClient::playbackStartSeconds(platform::TimePoint startTime) {
  // Whole seconds since 1970 are read as local time, the seconds zeroed and turned back. A start
  // 45 seconds into a minute is sent as that minute's first second.
  const double seconds = std::floor(platform::secondsSince1970(startTime));
  std::time_t t = static_cast<std::time_t>(seconds);
  std::tm local{};
  localtime_r(&t, &local);
  local.tm_sec = 0;
  return static_cast<int32_t>(std::mktime(&local));
}

std::optional<std::vector<uint8_t>> DynacolorDuvoHttpClient::sendCommand(const std::string& path,
                                                                         const char* timingName,
                                                                         platform::Duration production) {
  // Playback commands go over plain HTTP to the recorder's host and port, not over the stream
  // socket; the call blocks until the answer or the time-out.
  platform::UrlRequest request("http://" + duvo::hostForUrl(_host.value_or("")) + ":" +
                               std::to_string(_port) + path);
  request.cachePolicy = platform::UrlCachePolicy::ReloadIgnoringLocalCache;
  // The time-out is looked up by name in the current timing, with `production` passed along.
  request.timeoutInterval = platform::Timing::current()->delay(timingName, production);
  platform::UrlReply reply = platform::UrlLoader::sendSynchronousRequest(request);
  // A reply that is not ok gives no body.
  if (!reply.ok) return std::nullopt;
  return std::move(reply.body);
}

void DynacolorDuvoHttpClient::startPlayback(int32_t, platform::TimePoint startTime, platform::TimePoint) {
  const int32_t seconds = playbackStartSeconds(startTime);
  // Sent at normal speed under the login's identifier; the channel and the end time are not sent.
  const std::string path = "/Playback.set?STARTREAL&StartTime=" + std::to_string(seconds) +
                           "&PBSpeed=1&THREAD_ID=" + core::orNull(threadId());
  {
    // Set before the start goes out: the recorder switches the stream as soon
    // as it has the request, and may end the recording and close the stream
    // before its answer reaches us; that close must read as the end of the
    // recording, not as a loss.
    std::lock_guard lock(_mutex);
    _connectedPlaybackMedia = true;
  }
  // The answer's body is not used.
  sendCommand(path, "duvo.playbackStart", 5s);
}

void DynacolorDuvoHttpClient::stopPlayback(int32_t) {
  core::OptString id;
  {
    std::lock_guard lock(_mutex);
    // Without a playback under way, no command is sent.
    if (!_connectedPlaybackMedia) return;
    // Cleared before the request, so from now on a close of the stream counts as a loss, not as
    // the end of a recording.
    _connectedPlaybackMedia = false;
    id = _Thread_ID;
  }
  sendCommand("/Playback.set?STOP&THREAD_ID=" + core::orNull(id), "duvo.playbackCommand", 3s);
}

void DynacolorDuvoHttpClient::pausePlayback(int32_t) {
  core::OptString id;
  {
    std::lock_guard lock(_mutex);
    if (!_connectedPlaybackMedia) return;
    // Pause and resume keep the playback flag, so the stream still counts as a playback's.
    id = _Thread_ID;
  }
  sendCommand("/Playback.set?PAUSE&THREAD_ID=" + core::orNull(id), "duvo.playbackCommand", 3s);
}

void DynacolorDuvoHttpClient::resumePlayback(int32_t) {
  core::OptString id;
  {
    std::lock_guard lock(_mutex);
    if (!_connectedPlaybackMedia) return;
    id = _Thread_ID;
  }
  sendCommand("/Playback.set?RESUME&THREAD_ID=" + core::orNull(id), "duvo.playbackCommand", 3s);
}

core::OptString DynacolorDuvoHttpClient::ffPlayback(int32_t) {
  core::OptString id;
  {
    std::lock_guard lock(_mutex);
    if (!_connectedPlaybackMedia) return std::nullopt;
    id = _Thread_ID;
  }
  auto body =
      sendCommand("/Playback.set?FastForward&THREAD_ID=" + core::orNull(id), "duvo.playbackCommand", 3s);
  if (!body) return std::nullopt;
  std::string text(body->begin(), body->end());
  // A body that is not valid UTF-8 gives no speed.
  if (!core::StreamHandler::isValidUtf8(text)) return std::nullopt;
  // For example, "SPEED=[<<*8]" gives "-8X".
  return duvo::parseSpeedText(text);
}

core::OptString DynacolorDuvoHttpClient::rfPlayback(int32_t) {
  core::OptString id;
  {
    std::lock_guard lock(_mutex);
    if (!_connectedPlaybackMedia) return std::nullopt;
    id = _Thread_ID;
  }
  auto body =
      sendCommand("/Playback.set?FastBackward&THREAD_ID=" + core::orNull(id), "duvo.playbackCommand", 3s);
  if (!body) return std::nullopt;
  std::string text(body->begin(), body->end());
  if (!core::StreamHandler::isValidUtf8(text)) return std::nullopt;
  // Read as in `ffPlayback`.
  return duvo::parseSpeedText(text);
}

platform::UrlRequest DynacolorDuvoHttpClient::logoutRequest(const std::string& id) const {
  platform::UrlRequest request("http://" + duvo::hostForUrl(_host.value_or("")) + ":" +
                               std::to_string(_port) + "/Forcekick.set?ITSELF&THREAD_ID=" + id);
  request.cachePolicy = platform::UrlCachePolicy::ReloadIgnoringLocalCache;
  request.timeoutInterval = platform::Timing::current()->delay("duvo.logout", 3s);
  // Basic authorisation with the account, unlike the digest used at login.
  request.setHeader("Authorization", "Basic " + core::Base64::encodeText(core::orNull(_userName) + ":" +
                                                                         core::orNull(_password)));
  return request;
}

}  // namespace recorders
