#pragma once
// The shared device factory and device-type probe.
//
// Threads: `createDevice` runs on its caller's thread (the driver's `sync` decides
// where set-up continues); `checkDeviceType` and the two load operations block
// the calling thread (never the main thread's event loop).
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "core/Device.h"
#include "core/Text.h"

namespace core {

// Parsed device configuration: key texts to value texts.
using DeviceConfig = std::map<std::string, std::string>;

class StreamHandler {
 public:
  static StreamHandler& sharedHandler();

  // The configuration-text grammar: items separated by ",", ";", CR or LF, each
  // split at its first "="; no escaping, trimming or quoting.
  static DeviceConfig ParseConfig(const std::string& text);

  // A device from a configuration text (texts from outside).
  std::shared_ptr<Device> createDevice(const std::string& configText);
  // A device from already parsed fields (restored connections, the settings
  // form), so a ";" or "," inside a value is kept. `nameFallback` is the name
  // when the fields hold none.
  std::shared_ptr<Device> createDevice(const DeviceConfig& config, const std::string& nameFallback = "");

  // Driver registration, by the driver layers at start-up. `typeText` is compared
  // without regard to letter case. The camera maker gets the model text in capitals.
  using DeviceMaker = std::function<std::shared_ptr<Device>()>;
  using CameraMaker = std::function<std::shared_ptr<Device>(const std::string& model)>;
  void registerDriver(const std::string& typeText, DeviceMaker maker);
  void registerCameraDriver(CameraMaker maker);

  // The type probe: a type text, a camera model text or "UNKNOWN".
  std::string checkDeviceType(const std::string& host, const OptString& user, const OptString& password);

 private:
  std::mutex _mutex;
  std::map<std::string, DeviceMaker> _drivers;  // by type text in capitals
  CameraMaker _cameraMaker;
};

}  // namespace core
