#pragma once
// The stream source of the Dynacolor-platform recorder. The device makes three
// and hands the same three to each of its eight channels; the channels connect
// the secondary one, whose client carries the live video of all eight channels
// on one login. Each picture goes to the device, which routes it to the channel
// named by the frame. Playback runs on the same login through the source's
// playback operations.
//
// Lifetime of the connection: `connect` makes and starts a client when there is
// none (and re-arms the reconnect); `disconnect` does nothing (channels without
// viewers leave the shared connection running); `DisconnectRYXDuvo` (a channel
// deactivated) stops and logs out the client and disarms the reconnect. A
// connection loss (a drop, or a recorder silent for 30 s) and a refusal the
// client reports ("401 Unauthorized", "Too many users", "Login failed.", a
// connect refused at once) are handled alike: the client is dropped, every
// channel gets the lost-signal text ("Connection Timeout." for a loss, the
// refusal's own text otherwise) through the device (the delegate alone when
// there is no device), and while armed and below "duvo.maxFailures" (200)
// failures over the source's life a new client is made after
// "duvo.reconnect" (10 s). The end of a recording, where the recorder closes
// the stream, is no loss: the client asks for the login's stream again
// without a report, and the channels get live pictures on the same login.
//
// The client's connection text is built from `ConnectionString` (the device's
// host text) with `UserString` and `PasswordString` percent-encoded.
//
// A lost or replaced login is logged out before anything else reaches the
// recorder: the reconnect's delay starts once that logout is answered or has
// timed out, and a connect that comes meanwhile is carried out then.
//
// Threads: the client and its socket live on the main thread: `connect` and
// `DisconnectRYXDuvo` called elsewhere are carried out on the main queue. The
// logouts wait on the global queue, never on the main thread. The picture
// hand-over, the loss handling and the reconnect run on the main thread;
// `dynaDuvoNVRDevice` reaches the device there, under the source's hand-over
// lock, and the lost-signal text reaches the delegate there. The playback
// operations may be called from any thread and block it (see the client).
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>

#include "core/StreamSource.h"
#include "platform/Dispatch.h"
#include "platform/HttpResponse.h"
#include "platform/Timing.h"
#include "recorders/RecorderLiveStreamSource.h"
#include "recorders/duvo/DynacolorDuvoHttpClient.h"

namespace recorders {

class DynaDuvoNVRDevice;

// Adopted by the device: one picture of channel index `channelID` (0 to 7).
class DynaDuvoNVRDeviceDelegate {
 public:
  virtual ~DynaDuvoNVRDeviceDelegate() = default;
  virtual void dynaDuvoNVRDevice(const std::shared_ptr<DynaDuvoNVRDevice>& device,
                                 std::span<const uint8_t> data, int32_t channelID,
                                 const platform::HttpResponse& info) = 0;
  // The shared connection was lost or refused: every channel gets `text`.
  virtual void dynaDuvoNVRDeviceDidLoseSignal(const std::shared_ptr<DynaDuvoNVRDevice>& device,
                                              const std::string& text) = 0;
};

class DynacolorDuvoLiveVideoHttpStreamSource
    : public RecorderLiveStreamSource<DynaDuvoNVRDevice, DynaDuvoNVRDeviceDelegate,
                                      &DynaDuvoNVRDeviceDelegate::dynaDuvoNVRDeviceDidLoseSignal>,
      public DynacolorDuvoHttpClientDelegate {
 public:
  DynacolorDuvoLiveVideoHttpStreamSource() : RecorderLiveStreamSource("duvo.maxFailures", "duvo.reconnect") {}
  ~DynacolorDuvoLiveVideoHttpStreamSource() override;

  void DisconnectRYXDuvo() override { disarmThenDisconnect(); }

  // The playback commands are virtual so that a screen can be tried against a
  // source that records them instead of reaching a recorder.

  void startPlayback(int32_t channel, platform::TimePoint startTime, platform::TimePoint endTime) override;
  void stopPlayback(int32_t channel) override;
  void pausePlayback(int32_t channel) override;
  void resumePlayback(int32_t channel) override;
  core::OptString ffPlayback(int32_t channel) override;
  core::OptString rfPlayback(int32_t channel) override;

  void fnReconnectWhileActivated() override;
  // A loss or refusal of `client` (none: of whatever client is held), with the
  // text every channel gets.
  void connectionDidDisconnect(const std::shared_ptr<DynacolorDuvoHttpClient>& client,
                               const std::string& text = "Connection Timeout.");

  // DynacolorDuvoHttpClientDelegate
  void dynaDuvoHttpClientDidReceiveData(const std::shared_ptr<DynacolorDuvoHttpClient>& client,
                                        std::span<const uint8_t> data, int32_t channelID,
                                        const platform::HttpResponse& info) override;
  void dynaDuvoHttpClientDidReceiveError(const std::shared_ptr<DynacolorDuvoHttpClient>& client,
                                         const DuvoError& error) override;
  void dynaDuvoHttpClientDidDisconnect(const std::shared_ptr<DynacolorDuvoHttpClient>& client,
                                       const DuvoError& error) override;
  void dynaDuvoHttpClientCommandStatus(const std::shared_ptr<DynacolorDuvoHttpClient>& client, int32_t status,
                                       int32_t param) override;

  // State, for the device and for tests.
  std::shared_ptr<DynacolorDuvoHttpClient> httpClient() const;
  bool reconnectPending() const;

 private:
  void connectOnMain() override;
  void disconnectOnMain() override;
  // Takes the client away (the caller tears it down outside the lock).
  std::shared_ptr<DynacolorDuvoHttpClient> takeClient();
  // Tears `client` down; `afterwards` runs on the main thread once its logout
  // is answered or has timed out. Until every such logout is done, a connect
  // waits and is carried out then.
  void tearDownThen(const std::shared_ptr<DynacolorDuvoHttpClient>& client, std::function<void()> afterwards);
  // Arms the reconnect after "duvo.reconnect", unless the source was disarmed.
  void scheduleReconnect();

  // Held while a picture is with the device.
  std::recursive_mutex _handOverMutex;
  std::shared_ptr<DynacolorDuvoHttpClient> myHttpClient;
  std::shared_ptr<platform::DispatchTask> _pendingReconnect;
  int _logoutsPending = 0;           // teardowns whose logout has not finished
  bool _connectAfterLogout = false;  // a connect came while one was pending
};

}  // namespace recorders
