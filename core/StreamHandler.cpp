// Placeholder until the factory and probe are built: parses and makes a plain device.
#include "core/StreamHandler.h"

#include "core/Create.h"

namespace core {

StreamHandler& StreamHandler::sharedHandler() {
  static StreamHandler* handler = new StreamHandler();
  return *handler;
}

DeviceConfig StreamHandler::ParseConfig(const std::string& text) {
  DeviceConfig config;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find_first_of(",;\r\n", start);
    if (end == std::string::npos) end = text.size();
    std::string item = text.substr(start, end - start);
    size_t eq = item.find('=');
    if (eq != std::string::npos) config[item.substr(0, eq)] = item.substr(eq + 1);
    start = end + 1;
  }
  return config;
}

std::shared_ptr<Device> StreamHandler::createDevice(const std::string& configText) {
  return createDevice(ParseConfig(configText), configText);
}

std::shared_ptr<Device> StreamHandler::createDevice(const DeviceConfig& config, const std::string& nameFallback) {
  auto value = [&](const char* key) -> OptString {
    auto it = config.find(key);
    return it == config.end() ? OptString() : OptString(it->second);
  };
  auto device = create<Device>();
  device->setName(value("name") ? value("name") : OptString(nameFallback));
  device->setHostString(value("host"));
  device->setUserString(value("user"));
  device->setPasswordString(value("pass"));
  device->setConfigString(value("configs"));
  device->setUniqueId(value("UniqueId"));
  device->sync();
  return device;
}

void StreamHandler::registerDriver(const std::string& typeText, DeviceMaker maker) {
  std::lock_guard lock(_mutex);
  _drivers[typeText] = std::move(maker);
}

void StreamHandler::registerCameraDriver(CameraMaker maker) {
  std::lock_guard lock(_mutex);
  _cameraMaker = std::move(maker);
}

std::string StreamHandler::checkDeviceType(const std::string&, const OptString&, const OptString&) {
  return "UNKNOWN";
}

}  // namespace core
