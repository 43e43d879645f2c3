#pragma once
// One user of an Orlu recorder's permission document: its identifier, its
// deciphered name and the channels it may see, keyed by channel identifier.
//
// Threads: a plain record; used by one thread at a time.
#include <map>
#include <memory>
#include <string>

#include "cameras/orlu/OrluDeviceInfo.h"

namespace cameras {

class OrluUserInfo {
 public:
  using DeviceMap = std::map<std::string, std::shared_ptr<OrluDeviceInfo>>;

  OrluUserInfo(std::string identifier, std::string name)  // initWithIdentifier:Name:
      : _identifier(std::move(identifier)), _name(std::move(name)) {}

  // Stores the device under its identifier, replacing an entry with the same one.
  void addDevice(const std::shared_ptr<OrluDeviceInfo>& device) {
    if (device) _RelatedDevices[device->Identifier()] = device;
  }
  void removeDevice(const std::shared_ptr<OrluDeviceInfo>& device) {
    if (device) _RelatedDevices.erase(device->Identifier());
  }

  const std::string& Identifier() const { return _identifier; }
  const std::string& Name() const { return _name; }
  // Left empty by the permission document.
  const std::string& Password() const { return _password; }
  void setPassword(std::string password) { _password = std::move(password); }
  const DeviceMap& RelatedDevices() const { return _RelatedDevices; }

 private:
  std::string _identifier;
  std::string _name;
  std::string _password;
  DeviceMap _RelatedDevices;
};

}  // namespace cameras
