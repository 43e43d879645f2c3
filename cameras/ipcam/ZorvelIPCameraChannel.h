#pragma once
// The one channel of a maker IP camera, and its four variants by model:
//
//   class                        stream URL ("<host>": the channel's host text)       source
//   ZorvelIPCameraChannel        http://<host>/video/ACVS-H264.cgi?profileid=2       HttpACSStreamSource
//   ZorvelIPCameraChannelType2   http://<host>/video/mjpg.cgi?profileid=1            HttpVideoStreamSource
//   (JPEG) ZorvelIPCameraChannelType3   http://<host>/video/mjpg.cgi?profileid=2 HttpVideoStreamSource (JPEG)
//   ZorvelIPCameraChannelType4   http://<host>/cgi-bin/viewer/video.jpg              HttpMJPGVideoSource
//   ZorvelIPCameraChannelType5   http://<host>/video/ACVS-H264.cgi?profileid=2       HttpACSStreamSource,
//   signed
//                                                                                      login with the config
//                                                                                      text
// Primary and secondary sources are made alike (only the secondary one is ever
// connected). A host text may begin with "http://" (any letter case); it is
// written once.
//
// Capabilities grow through `updateCapability` (the device's information
// document) and never shrink; the section "SECTION_DIO" is withdrawn without
// "CAP_DO_SUPPORT", "SECTION_SWITCHS" without "CAP_OPTICAL_PANTILT_SUPPORT",
// and a withdrawn section never returns.
//
// Output state: `sync` asks "/config/notify.cgi" of the device's host (5 s,
// "ZorvelIPCameraChannel.outputState"; always from the camera, never a kept reply);
// "SWH_DO" is on when the reply's "output1" is exactly "on", off otherwise (also
// without a reply). Switching the output does not change the stored state.
//
// Commands and pan-tilt-zoom: every request is a GET whose reply is ignored.
// A plain request goes to the channel's host with the platform's default cache
// policy and time-out; a challenge without a proposed credential is answered
// once with the user name and password written in the host text (empty texts
// when none; kept until the program ends), any other challenge goes on without
// a credential. An authorised request goes to the device's host with "Basic"
// credentials of the device's account (when it has a user name), ignoring the
// local cache, 5 s ("ZorvelIPCameraChannel.authorisedCommand"). Which requests
// a command sends depends on the model (see CameraModels.h); a model without a
// row gets the generic requests of every known interface in turn.
//
// Threads: the setters, `sync` and `updateCapability` run on their caller's
// thread; `CapableOf`, `StateOf` and `AvailableCommands` may be called from any
// thread (each table is guarded by a lock). The output-state answer is stored
// on a global-queue thread. Commands may be sent from any thread: plain
// requests start on the main queue (their callbacks arrive there), authorised
// ones complete on the global queue. Stream segments arrive on the main thread.
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "cameras/ipcam/CameraModels.h"
#include "core/Channel.h"

namespace cameras {

class ZorvelIPCameraChannel : public core::Channel {
 public:
  void init() override;
  void sync() override;
  void setHostString(const core::OptString& host) override;
  void setUserString(const core::OptString& user) override;
  void setPasswordString(const core::OptString& password) override;

  bool CapableOf(const std::string& capability) override;
  // The stored state of a switch; false for one without a stored state.
  bool StateOf(const std::string& name) override;
  // The stored state, or none.
  std::optional<bool> storedStateOf(const std::string& name) const;
  core::CommandSections AvailableCommands() override;
  void resetPanTiltZoom(bool reset) override;
  void relativePan(float pan, float tilt, float zoom) override;
  void executeCommand(const std::string& name, const core::CommandParams* params) override;
  // Cameras have no playback.
  void seekTo(std::optional<platform::TimePoint> time) override;

  void updateCapability(const std::vector<std::string>& capabilities);
  std::vector<std::string> capabilities() const;

  // The command table: the path for a key (a model text and one of
  // "_PATROL_ONCE", "_PRESET_TOUR_ONCE", "_SWH_DO_ON", "_SWH_DO_OFF"), or none.
  static std::optional<std::string> fnGetExecuteCommand(const std::string& key);
  // A plain request of `path` on the channel's host.
  void fnSendURLCommand(const std::string& path);
  // An authorised request of `path` on the device's host.
  void fnSendURLCommandWithAuth(const std::string& path);

  // The stream URL of this class for a host text.
  virtual std::string streamUrl(const core::OptString& host) const;
  // How many output-state answers have been stored (for tests).
  int outputStateAnswers() const;

  // The host text without an "http://" of its own ("(null)" when absent).
  static std::string hostText(const core::OptString& host);

 protected:
  std::shared_ptr<core::StreamSource> _OverrideToCreatePrimaryVideoSource() override;
  std::shared_ptr<core::StreamSource> _OverrideToCreateSecondaryVideoSoure() override;
  virtual std::shared_ptr<core::StreamSource> makeSource() const;
  // The device's model text, or none.
  core::OptString deviceType() const;

 private:
  void storeOutputState(const std::string& reply);

  mutable std::mutex _tablesMutex;
  core::CommandSections _availableCommands;
  std::map<std::string, bool> _liveStates;
  std::vector<std::string> _capabilities;
  int _outputStateAnswers = 0;
};

// MJPEG pictures of stream profile 1, over a hand-written socket request.
class ZorvelIPCameraChannelType2 : public ZorvelIPCameraChannel {
 public:
  std::string streamUrl(const core::OptString& host) const override;

 protected:
  std::shared_ptr<core::StreamSource> makeSource() const override;
};

// MJPEG pictures of stream profile 2.
class ZorvelIPCameraChannelType3 : public ZorvelIPCameraChannel {
 public:
  std::string streamUrl(const core::OptString& host) const override;

 protected:
  std::shared_ptr<core::StreamSource> makeSource() const override;
};

// JPEG pictures through the platform's URL connection.
class ZorvelIPCameraChannelType4 : public ZorvelIPCameraChannel {
 public:
  std::string streamUrl(const core::OptString& host) const override;

 protected:
  std::shared_ptr<core::StreamSource> makeSource() const override;
};

// The H.264 stream with the signed login; the configuration text (the stream
// settings chosen for the model) goes to both sources.
class ZorvelIPCameraChannelType5 : public ZorvelIPCameraChannel {
 public:
  void setConfigString(const core::OptString& config) override;

 protected:
  std::shared_ptr<core::StreamSource> makeSource() const override;
};

}  // namespace cameras
