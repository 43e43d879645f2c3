#pragma once
// One channel entry of an Orlu recorder's documents: the recorder's channel
// identifier, a display name and, from the permission document, the rights
// listed for the channel (kept, not read elsewhere).
//
// Threads: a plain record; used by one thread at a time.
#include <memory>
#include <string>
#include <vector>

namespace cameras {

class OrluDeviceInfo {
 public:
  OrluDeviceInfo(std::string identifier, std::string name)  // initWithIdentifier:Name:
      : _identifier(std::move(identifier)), _name(std::move(name)) {}

  const std::string& Identifier() const { return _identifier; }
  void setIdentifier(std::string identifier) { _identifier = std::move(identifier); }
  const std::string& Name() const { return _name; }
  void setName(std::string name) { _name = std::move(name); }
  const std::vector<std::string>& Permissions() const { return _permissions; }
  void setPermissions(std::vector<std::string> permissions) { _permissions = std::move(permissions); }

 private:
  std::string _identifier;
  std::string _name;
  std::vector<std::string> _permissions;
};

}  // namespace cameras
