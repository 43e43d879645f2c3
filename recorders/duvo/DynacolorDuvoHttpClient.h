#pragma once
// The protocol client of the recorder built on a Dynacolor platform ("RYX-Duvo",
// 8 channels). One client serves one stream source.
//
// Login: HTTP digest authentication over three TCP connections in turn: the
// unauthenticated "/auth/login" (answered 401 with the challenge), the digest
// "/auth/login" (answered with the login identifier THREAD_ID), then the stream
// request "/video.vdo" for all eight channels on the third connection, which
// carries the live stream. The client closes each of the first two connections
// once their answer is read. The stream is cut into frames (DuvoStreamParser) and
// each picture goes to the delegate with a response whose "Content-Type" names
// its coding. Within the same login "/Playback.set" commands switch the stream to
// recorded video and back; `teardown` logs out with "/Forcekick.set". The
// recorder closing the stream while a playback runs is the end of the
// recording, not a loss: nothing is reported, and the stream of the same login
// is asked for again, which carries live video (a close after that, or a
// time-out or silence at any time, is reported as "Disconnected").
//
// The connection text is "user:password@host:port" with user and password
// percent-encoded (DuvoProtocol.h). The client nonce of the digest is 16 fresh
// random bytes for each login. Login answers are capped at 64 KiB; an answer the
// login does not expect ends the connection (reported as "Disconnected", so the
// owner's reconnect starts the login again). Nothing of the login or logout
// requests is logged.
//
// Threads: `start`, `stop`, `teardown` and the destructor's clean-up belong to the
// thread that runs the socket (the main thread; the socket is made by `start`).
// Every delegate callback arrives on that thread, from inside a socket callback;
// `dynaDuvoHttpClientDidReceiveData` is called while the client's delivery lock
// is held. The playback commands may be called from any thread: they block the
// calling thread (up to "duvo.playbackStart", 5 s, or "duvo.playbackCommand",
// 3 s) on a synchronous URL request. The logout never waits on the calling
// thread: it is sent from the global queue (waiting up to "duvo.logout", 3 s)
// and `teardown`'s continuation comes back on the main thread. The accessors
// may be called from any thread.
#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/Text.h"
#include "platform/AsyncSocket.h"
#include "platform/Dispatch.h"
#include "platform/HttpResponse.h"
#include "platform/StreamSilence.h"
#include "platform/Timing.h"
#include "platform/UrlRequest.h"
#include "recorders/duvo/DuvoProtocol.h"
#include "recorders/duvo/DuvoStreamParser.h"

namespace recorders {

// The error object the client reports.
struct DuvoError {
  std::string localizedDescription;
  std::string localizedRecoverySuggestion;
  int code = 0;
};

class DynacolorDuvoHttpClient;

// All callbacks are required; see the client's header comment for the thread.
class DynacolorDuvoHttpClientDelegate {
 public:
  virtual ~DynacolorDuvoHttpClientDelegate() = default;
  // One complete picture of channel 0 to 7. `data` is valid during the call only.
  virtual void dynaDuvoHttpClientDidReceiveData(const std::shared_ptr<DynacolorDuvoHttpClient>& client,
                                                std::span<const uint8_t> data, int32_t channelID,
                                                const platform::HttpResponse& info) = 0;
  // The login or the stream was refused ("401 Unauthorized", "Too many users",
  // "Login failed."), or the first connect was refused at once. The client has
  // stopped: its owner makes a new one to try again.
  virtual void dynaDuvoHttpClientDidReceiveError(const std::shared_ptr<DynacolorDuvoHttpClient>& client,
                                                 const DuvoError& error) = 0;
  // A connection ended outside the login's own reconnects and the end of a
  // recording ("Disconnected").
  virtual void dynaDuvoHttpClientDidDisconnect(const std::shared_ptr<DynacolorDuvoHttpClient>& client,
                                               const DuvoError& error) = 0;
  // Declared for the protocol; the client does not send it.
  virtual void dynaDuvoHttpClientCommandStatus(const std::shared_ptr<DynacolorDuvoHttpClient>& client,
                                               int32_t status, int32_t param) = 0;
};

class DynacolorDuvoHttpClient : public std::enable_shared_from_this<DynacolorDuvoHttpClient> {
 public:
  // Stages of the exchange.
  static constexpr int32_t kStageStopped = 0;
  static constexpr int32_t kStageFirstConnection = 1;
  static constexpr int32_t kStageChallenged = 2;
  static constexpr int32_t kStageSecondConnection = 3;
  static constexpr int32_t kStageIdentified = 5;
  static constexpr int32_t kStageStream = 6;

  // Read and write tags.
  static constexpr long kReadStreamHead = 0;
  static constexpr long kReadStream = 1;
  static constexpr long kReadChallenge = 4;
  static constexpr long kReadIdentifier = 5;
  static constexpr long kWriteLogin = 2;
  static constexpr long kWriteDigestLogin = 3;
  static constexpr long kWriteStreamRequest = 4;

  // initWithURL:delegate:timeout: parses the connection text and makes the
  // buffers; it does not connect. `timeout` is used for connects, writes and
  // reads (reads are extended until the recorder has been silent for 30 s). Made with std::make_shared.
  DynacolorDuvoHttpClient(const std::string& url, std::weak_ptr<DynacolorDuvoHttpClientDelegate> delegate,
                          platform::Duration timeout);
  // Logs out (from the global queue) when an identifier is still held. The
  // socket is closed on the main thread, after the logout when there is one.
  ~DynacolorDuvoHttpClient();
  DynacolorDuvoHttpClient(const DynacolorDuvoHttpClient&) = delete;
  DynacolorDuvoHttpClient& operator=(const DynacolorDuvoHttpClient&) = delete;

  // When no socket is held: clears the playback flag and starts the login.
  void start();
  // Detaches from the socket (no callback follows), closes it, stage 0. A
  // stopped client does not start again: its owner makes a new one.
  void stop();
  // Ends the login at once as `stop` does (no callback follows, stage 0), and
  // logs out when an identifier is held. The logout goes out from the global
  // queue while the stream connection stays open but unread; that connection
  // is closed once the logout is answered or has timed out, and only then does
  // `then` run on the main thread, so an owner that logs in again from `then`
  // is seen by the recorder after the logout. Without an identifier `then`
  // runs on the next main-queue turn.
  void teardown(platform::Task then = {});

  // Playback on the running login; the channel argument is not sent. The start
  // sends the local time of `startTime` without its seconds. The playback runs
  // from the moment its start is sent (the recorder may switch, end the
  // recording and close the stream before its answer arrives).
  void startPlayback(int32_t channel, platform::TimePoint startTime, platform::TimePoint endTime);
  void stopPlayback(int32_t channel);
  void pausePlayback(int32_t channel);
  void resumePlayback(int32_t channel);
  // The speed text of the answer ("4X", "-2X"); none before a start, without an
  // answer, or when the answer names no speed.
  core::OptString ffPlayback(int32_t channel);
  core::OptString rfPlayback(int32_t channel);

  core::OptString clientId() const;
  void setClientId(const core::OptString& clientId);
  bool isStopped() const;
  void setIsStopped(bool stopped);

  int32_t authStage() const;
  core::OptString threadId() const;
  bool connectedPlaybackMedia() const;
  const core::OptString& userName() const { return _userName; }
  const core::OptString& password() const { return _password; }
  const core::OptString& host() const { return _host; }
  uint16_t port() const { return _port; }
  // The start time as the recorder gets it: the local time without its seconds.
  static int32_t playbackStartSeconds(platform::TimePoint startTime);

 private:
  // The socket's delegate: holds the client weakly and keeps it alive while it
  // forwards a callback, so a client dropped meanwhile hears nothing more.
  class SocketRelay;

  // The socket callbacks, through the relay.
  void didConnect(platform::AsyncSocket& socket);
  void willDisconnectWithError(const std::string& error);
  void didDisconnect(platform::AsyncSocket& socket);
  void didRead(platform::AsyncSocket& socket, std::span<const uint8_t> data, long tag);
  void didWrite(long tag);

  void connectSocket();
  void readReply(long tag);
  void onChallengeRead();
  void onIdentifierRead();
  void onStreamHeadRead();
  void feedStream(std::span<const uint8_t> bytes);
  // Ends the connection: the disconnected callback reports "Disconnected".
  void failConnection(const std::string& why);
  void reportError(const DuvoError& error);
  void deliverPicture(int channel, int format, std::span<const uint8_t> payload);
  void makeSocket();
  // Detaches and closes the socket without a callback.
  void dropSocket();
  void setStage(int32_t stage);
  // A synchronous GET of a command path on the recorder; none without a reply.
  std::optional<std::vector<uint8_t>> sendCommand(const std::string& path, const char* timingName,
                                                  platform::Duration production);
  // The logout request of login `id`.
  platform::UrlRequest logoutRequest(const std::string& id) const;
  std::shared_ptr<DynacolorDuvoHttpClientDelegate> delegate() const { return _delegate.lock(); }

  // The stage, identifier, flags and the client id, read from any thread.
  mutable std::mutex _mutex;
  // Held while a picture is with the delegate.
  std::recursive_mutex _deliveryMutex;

  core::OptString _Thread_ID;
  platform::SocketBuffer _imgBuffer;  // the reply being read, then the stream's newest bytes
  duvo::DuvoStreamParser _parser;
  std::weak_ptr<DynacolorDuvoHttpClientDelegate> _delegate;
  platform::Duration _timeout;
  std::shared_ptr<SocketRelay> _relay;
  std::unique_ptr<platform::AsyncSocket> _socket;
  uint64_t _socketGeneration = 0;  // changes whenever the socket is made or dropped
  bool _socketRetired = false;     // `stop` ran: the client does not start again
  core::OptString _clientId;
  core::OptString _userName, _password, _host;
  uint16_t _port = duvo::kDefaultPort;
  bool _isStopped = false;
  int32_t _authStage = kStageStopped;
  std::vector<uint8_t> _digestHeaderData;
  bool _connectedPlaybackMedia = false;
  std::string _lastSocketError;
  bool _closedByRecorder = false;  // the current socket was closed by the recorder, without an error
  // A recorder silent for "duvo.streamSilence" (30 s), during the login or the
  // stream, ends the connection ("Disconnected").
  platform::StreamSilence _silence{"duvo.streamSilence", std::chrono::seconds(30)};
};

}  // namespace recorders
