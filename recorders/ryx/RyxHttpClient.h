#pragma once
// The live stream client of the maker recorders (`ZorvelAxoHttpClient`,
// `ZorvelBexoHttpClient` and `ZorvelCirroHttpClient` are this class for one
// family each, ZorvelFamilies.h). It logs in with the command protocol, asks
// for the live identifier, opens "/live/mav/nvrprofilestream" for every channel
// of the family over one raw TCP connection and hands each frame to its
// delegate.
//
// Threads: `start` and `stop` belong on the main thread (from another thread
// they are posted there). Once connected, the login and identifier requests
// (up to 30 s per request plus 3 s per login repetition) run on the global
// queue; the stream request is then written on the main thread, unless the
// client was stopped or its connection ended meanwhile. `returnToLive` opens the
// stream again on the main thread. Every delegate callback
// arrives on the main thread. `doGetID` and `httpRequest` block their calling
// thread and may be called from any thread.
#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "core/Text.h"
#include "recorders/ryx/RyxError.h"
#include "recorders/ryx/RyxStreamConnection.h"

namespace recorders {

class RyxHttpClient;

// What a live client reports. All callbacks arrive on the main thread; the first
// argument is the reporting client.
class RyxHttpClientDelegate {
 public:
  virtual ~RyxHttpClientDelegate() = default;
  // One frame: `header` is the 128-byte video (infoType 0) or 48-byte audio
  // (infoType 1) header, `payload` what follows it. Both views are valid only
  // until the call returns: copy what you keep.
  virtual void httpClientDidReceiveData(RyxHttpClient& client, std::span<const uint8_t> payload,
                                        std::span<const uint8_t> header, int32_t infoType) = 0;
  // "401 Unauthorized" (the client then waits, reading nothing, until it is
  // stopped or the recorder closes), "Unknown Error!" (the stream broke the
  // frame format; the connection then ends with `httpClientDidDisconnect`), or
  // the socket's own error when it refused at once to connect.
  virtual void httpClientDidReceiveError(RyxHttpClient& client, const RyxError& error) = 0;
  // The stream connection has ended ("Disconnected", "Network loss.").
  virtual void httpClientDidDisconnect(RyxHttpClient& client, const RyxError& error) = 0;
};

class RyxHttpClient : public RyxStreamConnection {
 public:
  // Takes host and port from `url` (RyxCommand::hostAndPortOfUrl; its path is
  // not used). `timeoutSeconds` is the socket time-out (the stream sources give 10).
  RyxHttpClient(RyxFamily family, std::string_view url, core::OptString user, core::OptString password,
                std::weak_ptr<RyxHttpClientDelegate> delegate, double timeoutSeconds);
  ~RyxHttpClient() override;

  // Opens the stream connection if the client holds no socket yet. When the
  // socket refuses at once: the log line "Error to connect. The reason is ..."
  // and `httpClientDidReceiveError` with the socket's error.
  void start();
  // Detaches from the connection and closes it, without any report. The closed
  // socket stays held, so a later `start` does nothing (`returnToLive` opens it again).
  void stop();
  // Opens the stream again after `stop` (a playback held it), on the same
  // login: the stream is asked for with the live identifier the recorder
  // issued before, without a new login. When the recorder refuses that
  // identifier (or none was issued), the client logs in again once and asks
  // with the new one; a refusal after that is reported as by `start`.
  void returnToLive();

  // With stage 2: the login and the live identifier on the global queue, then
  // the stream request on the main thread. Called on the main thread when the
  // connection is up; other stages do nothing.
  void doGet(int stage, std::span<const uint8_t> digestHeader = {});
  // "config/login" (repeated up to "recorder.liveLoginRepeats" (2) times while it
  // answers "0", each repetition followed by "recorder.loginWait" (3 s)), then
  // "live/getid". The identifier; the empty text when the login was never
  // accepted or no valid identifier came back; none when a request got no reply.
  core::OptString doGetID();
  // The value of `key` in the reply to `request` sent to host and port; the text
  // "Http Request failed" when no reply arrived; none when the key is absent or
  // no key is given.
  core::OptString httpRequest(const std::string& host, int port, std::string_view request,
                              const core::OptString& key);
  static core::OptString getDataInKey(std::string_view data, std::string_view key);

  // Set once the connection has ended, cleared when it is made.
  bool isStopped() const { return _isStopped.load(); }
  // 0 stopped, 1 connecting or streaming.
  int connectionStage() const { return _stage.load(); }
  // The path of the last stream request (main thread).
  const std::string& streamPath() const { return _streamPath; }

 protected:
  void streamDidConnect() override;
  void streamDidCutFrame(std::span<const uint8_t> payload, std::span<const uint8_t> header,
                         int32_t infoType) override;
  void streamDidFail(const RyxError& error) override;
  void streamWasRefused() override;
  void streamDidDisconnect() override;

 private:
  std::shared_ptr<RyxHttpClientDelegate> delegate() const;

  std::weak_ptr<RyxHttpClientDelegate> _delegate;
  std::atomic<bool> _isStopped{false};
  std::atomic<int> _stage{0};
  // Writes the stream request for the live identifier `id`.
  void requestStream(const core::OptString& id);
  // Opens a new connection (stage 1); a socket that refuses at once is reported.
  void open();

  std::string _streamPath;
  // The live identifier of the current login, kept for `returnToLive` (main thread).
  core::OptString _liveId;
  // The stream is being asked for with the kept identifier, on the way back
  // to live (main thread).
  bool _returningToLive = false;
};

}  // namespace recorders
