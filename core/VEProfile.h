#pragma once
// One saved connection: a display name and the connection's device, kept in the
// connection store and archived as a "VEProfile" object.
//
// Threads: used on the main thread, like the store that holds it.
#include <functional>
#include <memory>
#include <string>

#include "core/Device.h"
#include "core/StreamHandler.h"
#include "core/Text.h"
#include "platform/KeyedArchive.h"

namespace core {

// A URL as the connection list compares it: its whole text.
struct Url {
  std::string absoluteString;
  bool operator==(const Url&) const = default;
};

// Makes the device of a restored connection from its fields; `nameFallback` is
// its name when the fields hold none.
using DeviceFactory =
    std::function<std::shared_ptr<Device>(const DeviceConfig& config, const std::string& nameFallback)>;

class VEProfile {
 public:
  static constexpr const char* kClassName = "VEProfile";

  VEProfile() = default;

  OptString Name() const { return _name; }
  void setName(const OptString& name) { _name = name; }
  std::shared_ptr<Device> Item() const { return _item; }
  void setItem(std::shared_ptr<Device> item) { _item = std::move(item); }
  // "parvaneplus://" followed by the device's host text without any "http://";
  // the scheme alone when there is no device.
  Url URL() const;

  // The archived form: the device's type, host, user, password, name and
  // identity, and the profile type 0. The profile's own name is not kept.
  std::shared_ptr<const platform::ArchiveObject> encode() const;
  // The device fields of an archived profile as the factory takes them (keys
  // type, host, user, pass, name, UniqueId; none becomes "(null)"), and the
  // joined configuration text used as the name fallback. False, with `error`,
  // when the object is not a profile this store wrote.
  static bool decodeConfig(const platform::ArchiveObject& object, DeviceConfig& config,
                           std::string& nameFallback, std::string& error);

 private:
  OptString _name;
  std::shared_ptr<Device> _item;
};

}  // namespace core
