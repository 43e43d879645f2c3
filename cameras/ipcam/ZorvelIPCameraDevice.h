#pragma once
// A maker IP camera: one device with exactly one channel, whose class the
// camera's model chooses (CameraModels.h; a model not in the model table gets
// the plain H.264 channel). The device factory makes it for every type text
// that names no recorder, with that text in capitals as the model.
//
// `sync` reads the camera's information document "/common/info.cgi" once
// (blocking, "ZorvelIPCameraDevice.information", 5 s, Basic credentials of the
// account): "macaddr" becomes the `UniqueId`, "version" the firmware version,
// and "ptz" and "outputs" the channel's capabilities (pan and tilt for a "p" or
// "t", zoom for a "z", the digital output for "outputs" other than "0"; the
// models the catalogue marks get no pan-tilt-zoom, or pan and tilt only). A
// failed or refused request leaves no `UniqueId`, firmware version 0 and no
// new capabilities.
//
// Threads: the setters and `Channels` run on their caller's thread. `sync`
// returns at once: the information request (up to 5 s) runs on the global
// queue, and what it read (unique identifier, firmware version, capabilities)
// is applied on the main queue, unless the device is gone by then;
// `informationReads` counts the documents applied. The channel is activated
// when the device is made.
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "cameras/ipcam/ZorvelIPCameraChannel.h"
#include "core/Device.h"

namespace cameras {

class ZorvelIPCameraDevice : public core::Device {
 public:
  // The type of a camera made without a model.
  static constexpr const char* kDefaultType = "ZorvelIPCamera";

  // A camera without model: the plain H.264 channel, firmware version 0.
  ZorvelIPCameraDevice();
  // A camera of that model (the empty text: no model).
  explicit ZorvelIPCameraDevice(std::string model);
  void init() override;

  core::OptString Type() const override { return _type; }
  std::vector<std::shared_ptr<core::Channel>> Channels() const override;
  void sync() override;
  void setHostString(const core::OptString& host) override;
  void setUserString(const core::OptString& user) override;
  void setPasswordString(const core::OptString& password) override;
  void setConfigString(const core::OptString& config) override;
  void setName(const core::OptString& name) override;
  void setDefination(const std::shared_ptr<void>& definition) override;

  // The information document (the empty text when none came); blocks the calling thread.
  std::string fetchInformation() const;
  // Takes the unique identifier, the firmware version and the capabilities from it.
  void applyInformation(const std::string& text);
  // How many `sync`s have been applied so far.
  int informationReads() const { return _informationReads.load(); }

  // None until `sync` has read the information document (0 when it has none).
  std::optional<double> firmwareVersion() const;
  void setFirmwareVersion(std::optional<double> version);

  std::shared_ptr<ZorvelIPCameraChannel> channel() const { return _channel; }

  // A new channel of the class the model table names for the model (capitals),
  // or the plain channel.
  static std::shared_ptr<ZorvelIPCameraChannel> CreateChannelWithModel(const core::OptString& model);
  // The capabilities an information document gives a model.
  static std::vector<std::string> capabilitiesFromInfo(const std::string& infoText,
                                                       const core::OptString& model);
  // Key and value of each line ("key=value", the text after a second "=" lost;
  // a later key wins), after every CR is removed.
  static std::map<std::string, std::string> parseInfo(const std::string& infoText);

 private:
  core::OptString _type;
  std::shared_ptr<ZorvelIPCameraChannel> _channel;
  std::vector<std::shared_ptr<core::Channel>> _channels;
  mutable std::mutex _firmwareMutex;
  std::optional<double> _firmwareVersion;
  std::atomic<int> _informationReads{0};
};

}  // namespace cameras
