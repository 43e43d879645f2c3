/*
 * Implements what every device shares. Each field sits behind one mutex, and status monitors are
 * held weakly. A notification copies the live monitors under the lock and calls them after
 * releasing it, so a monitor may add or remove itself from its callback. A status notification
 * goes out only when the error text changes, and `releaseBuffer` and `destroy` forward to each
 * non-null channel.
 */
#include "core/Device.h"

#include <algorithm>

#include "core/Channel.h"

namespace core {

// The base `Channels` answers an empty list, so this does nothing until a driver overrides it.
void Device::releaseBuffer() {
  for (const auto& channel : Channels())
    if (channel) channel->releaseBuffer();
}

void Device::addStatusMonitor(const std::shared_ptr<DeviceDelegate>& monitor) {
  if (!monitor) return;
  std::lock_guard lock(_mutex);
  _monitors.push_back(monitor);
}

// Expired entries are pruned in the same pass, so dead weak pointers do not pile up.
void Device::removeStatusMonitor(const DeviceDelegate* monitor) {
  std::lock_guard lock(_mutex);
  std::erase_if(_monitors, [monitor](const std::weak_ptr<DeviceDelegate>& entry) {
    auto alive = entry.lock();
    return !alive || alive.get() == monitor;
  });
}

// The strong references keep each monitor alive through its callback. Expired entries are skipped
// here but stay listed until a removal prunes them.
std::vector<std::shared_ptr<DeviceDelegate>> Device::monitorsCopy() const {
  std::lock_guard lock(_mutex);
  std::vector<std::shared_ptr<DeviceDelegate>> copy;
  copy.reserve(_monitors.size());
  for (const auto& entry : _monitors)
    if (auto alive = entry.lock()) copy.push_back(std::move(alive));
  return copy;
}

void Device::setErrorMessage(const OptString& message) {
  {
    std::lock_guard lock(_mutex);
    if (_errorMessage == message) return;  // equal texts, or none over none
    _errorMessage = message;
  }
  // Notified outside the lock, so a monitor that reads `errorMessage` from its callback does not
  // deadlock on the non-recursive mutex.
  notifyStatusUpdated();
}

void Device::setErrorMessageFromChannels(const OptString& message) {
  auto channels = Channels();
  // With no channels `all_of` is true, so the text is set. A null entry counts as a channel
  // without an error.
  bool everyChannelHasError = std::all_of(channels.begin(), channels.end(), [](const std::shared_ptr<Channel>& c) {
    return c && c->ErrorMessage().has_value();
  });
  // The qualified calls reach the base version even where a driver overrides `setErrorMessage`.
  if (everyChannelHasError)
    Device::setErrorMessage(message);
  else
    Device::setErrorMessage(std::nullopt);
}

void Device::notifyChannelListUpdated() {
  // The device must be owned by a shared pointer, as `create` makes it; otherwise
  // `shared_from_this` throws.
  auto self = shared_from_this();
  for (const auto& monitor : monitorsCopy()) monitor->channelListDidUpdatedFromDevice(self);
}

void Device::notifyStatusUpdated() {
  auto self = shared_from_this();
  for (const auto& monitor : monitorsCopy()) monitor->statusDidUpdatedFromDevice(self);
}

void Device::destroy() {
  for (const auto& channel : Channels()) {
    if (!channel) continue;
    channel->deactivate();
    channel->destroy();
  }
}

// Gives each field a getter that returns a copy under the lock, and a locked setter that notifies
// no monitor.
#define DEVICE_FIELD(Type_, Getter, Setter, field) \
  Type_ Device::Getter() const {                   \
    std::lock_guard lock(_mutex);                  \
    return field;                                  \
  }                                                \
  void Device::Setter(const Type_& value) {        \
    std::lock_guard lock(_mutex);                  \
    field = value;                                 \
  }

DEVICE_FIELD(std::shared_ptr<void>, Defination, setDefination, _defination)
DEVICE_FIELD(OptString, UniqueId, setUniqueId, _uniqueId)
DEVICE_FIELD(OptString, Name, setName, _name)
DEVICE_FIELD(OptString, HostString, setHostString, _hostString)
DEVICE_FIELD(OptString, UserString, setUserString, _userString)
DEVICE_FIELD(OptString, PasswordString, setPasswordString, _passwordString)
DEVICE_FIELD(OptString, ConfigString, setConfigString, _configString)

#undef DEVICE_FIELD

OptString Device::errorMessage() const {
  std::lock_guard lock(_mutex);
  return _errorMessage;
}

std::shared_ptr<DeviceDelegate> Device::detegateToDetailView() const {
  std::lock_guard lock(_mutex);
  return _detegateToDetailView.lock();
}

void Device::setDetegateToDetailView(const std::shared_ptr<DeviceDelegate>& delegate) {
  std::lock_guard lock(_mutex);
  _detegateToDetailView = delegate;
}

}  // namespace core
