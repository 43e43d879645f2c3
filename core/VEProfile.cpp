/*
 * Builds a saved connection's URL and turns a connection into its archived object and back.
 * `encode` writes each device field as text plus profile type 0. `decodeConfig` checks the class,
 * the profile type and every field's kind, then fills the factory's configuration and the joined
 * name fallback.
 */
#include "core/VEProfile.h"

namespace core {
namespace {

constexpr const char* kScheme = "parvaneplus://";
constexpr int32_t kProfileTypeDevice = 0;

// Archive key and configuration key of each device field, in the order the
// configuration text lists them.
struct Field {
  const char* archiveKey;
  const char* configKey;
};
// The order here is the order of the name fallback, e.g. "type=X;host=h;user=(null);…".
constexpr Field kFields[] = {
    {"DeviceType", "type"},     {"HostString", "host"}, {"UserString", "user"},
    {"PasswordString", "pass"}, {"DeviceName", "name"}, {"UniqueId", "UniqueId"},
};
constexpr const char* kProfileTypeKey = "ProfileType";

std::string removeAll(std::string text, const std::string& what) {
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at))
    text.erase(at, what.size());
  return text;
}

}  // namespace

Url VEProfile::URL() const {
  if (!_item) return Url{kScheme};
  return Url{kScheme + removeAll(orNull(_item->HostString()), "http://")};
}

std::shared_ptr<const platform::ArchiveObject> VEProfile::encode() const {
  auto object = std::make_shared<platform::ArchiveObject>(kClassName);
  const Device* device = _item.get();
  // Without a device every field is written as none.
  auto field = [device](OptString (Device::*getter)() const) {
    return device ? (device->*getter)() : OptString();
  };
  object->encodeText("DeviceType", device ? device->Type() : OptString());
  object->encodeText("HostString", field(&Device::HostString));
  object->encodeText("UserString", field(&Device::UserString));
  object->encodeText("PasswordString", field(&Device::PasswordString));
  object->encodeText("DeviceName", field(&Device::Name));
  object->encodeText("UniqueId", field(&Device::UniqueId));
  object->encodeInt32(kProfileTypeKey, kProfileTypeDevice);
  return object;
}

bool VEProfile::decodeConfig(const platform::ArchiveObject& object, DeviceConfig& config,
                             std::string& nameFallback, std::string& error) {
  using Kind = platform::ArchiveObject::Kind;
  if (object.className() != kClassName) {
    error = "a connection of class \"" + object.className() + "\"";
    return false;
  }
  Kind typeKind = object.kindOf(kProfileTypeKey);
  // An archive without a profile type is read as a device profile.
  if (typeKind != Kind::Absent && object.decodeInt32(kProfileTypeKey) != kProfileTypeDevice) {
    error = "a connection of an unknown profile type";
    return false;
  }
  config.clear();
  nameFallback.clear();
  for (const Field& field : kFields) {
    Kind kind = object.kindOf(field.archiveKey);
    // None and absent both read as "(null)" through `orNull`; any other kind rejects the whole
    // connection.
    if (kind != Kind::Absent && kind != Kind::None && kind != Kind::Text) {
      error = std::string("a connection whose \"") + field.archiveKey + "\" is not a text";
      return false;
    }
    std::string value = orNull(object.decodeText(field.archiveKey));
    config[field.configKey] = value;
    // ";" goes only between items, so the text has no trailing separator.
    if (!nameFallback.empty()) nameFallback += ";";
    nameFallback += std::string(field.configKey) + "=" + value;
  }
  return true;
}

}  // namespace core
