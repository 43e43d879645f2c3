#pragma once
// Base of every device (one connection: a recorder or a camera): the shared
// fields, the status monitors and their notifications. Drivers build their
// channels in `sync` and announce them with `notifyChannelListUpdated`.
//
// Threads: monitors are notified on the thread that calls the notification (the
// driver decides; `statusDidUpdatedFromDevice` comes on whatever thread delivered
// the picture or lost signal that changed the error message). The playback and
// recording reports go to `detegateToDetailView` on the thread of the recorder
// source that produced them. Monitors are kept weakly and may add or remove
// themselves while being called.
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "core/Text.h"
#include "platform/HttpResponse.h"
#include "platform/Timing.h"

namespace core {

class Channel;
class Device;

// Every callback is optional.
class DeviceDelegate {
 public:
  virtual ~DeviceDelegate() = default;
  virtual void channelListDidUpdatedFromDevice(const std::shared_ptr<Device>& device) { (void)device; }
  virtual void statusDidUpdatedFromDevice(const std::shared_ptr<Device>& device) { (void)device; }
  virtual void deviceOnRecordOff(const std::shared_ptr<Device>&, int32_t channel) { (void)channel; }
  virtual void deviceOnRecAlways(const std::shared_ptr<Device>&, int32_t channel) { (void)channel; }
  virtual void deviceOnTimecode(const std::shared_ptr<Device>&, int32_t channel, uint64_t timecode) {
    (void)channel, (void)timecode;
  }
  virtual void deviceOnPlaybackStartPlay(const std::shared_ptr<Device>&, int32_t channel, platform::TimePoint start,
                                         platform::TimePoint end) {
    (void)channel, (void)start, (void)end;
  }
  virtual void deviceOnPlaybackStartPlayFail(const std::shared_ptr<Device>&, int32_t channel, int reason) {
    (void)channel, (void)reason;
  }
  virtual void deviceOnPlaybackPlay(const std::shared_ptr<Device>&, int32_t channel) { (void)channel; }
  virtual void deviceOnPlaybackSpeed(const std::shared_ptr<Device>&, int32_t channel, int speed) {
    (void)channel, (void)speed;
  }
  virtual void deviceOnPlaybackPause(const std::shared_ptr<Device>&, int32_t channel) { (void)channel; }
  virtual void deviceOnPlaybackStop(const std::shared_ptr<Device>&, int32_t channel) { (void)channel; }
};

// Adopted by `Channel`: a device hands a picture straight to one of its channels.
class DeviceStreamDelegate {
 public:
  virtual ~DeviceStreamDelegate() = default;
  virtual void didReceiveDeviceStream(std::span<const uint8_t> data, const platform::HttpResponse* response) {
    (void)data, (void)response;
  }
};

class Device : public std::enable_shared_from_this<Device> {
 public:
  Device() = default;
  virtual ~Device() = default;
  virtual void init() {}

  virtual std::vector<std::shared_ptr<Channel>> Channels() const { return {}; }
  virtual void releaseBuffer();
  virtual void sync() {}
  // Appends without looking for an earlier entry; a monitor added twice is called twice.
  void addStatusMonitor(const std::shared_ptr<DeviceDelegate>& monitor);
  // Removes every entry of the monitor.
  void removeStatusMonitor(const DeviceDelegate* monitor);
  virtual void setErrorMessage(const OptString& message);
  void notifyChannelListUpdated();
  void notifyStatusUpdated();
  virtual void destroy();

  std::shared_ptr<void> Defination() const;
  virtual void setDefination(const std::shared_ptr<void>& definition);
  OptString UniqueId() const;
  void setUniqueId(const OptString& id);
  // The device-type text; the base class answers none, every driver its own.
  virtual OptString Type() const { return std::nullopt; }
  OptString Name() const;
  virtual void setName(const OptString& name);
  OptString HostString() const;
  virtual void setHostString(const OptString& host);
  OptString UserString() const;
  virtual void setUserString(const OptString& user);
  OptString PasswordString() const;
  virtual void setPasswordString(const OptString& password);
  OptString ConfigString() const;
  virtual void setConfigString(const OptString& config);
  OptString errorMessage() const;
  std::shared_ptr<DeviceDelegate> detegateToDetailView() const;
  void setDetegateToDetailView(const std::shared_ptr<DeviceDelegate>& delegate);

 protected:
  // For devices with several channels: a text reaches the device only while
  // every channel has an error message, and the device's message is cleared as
  // soon as any channel has none, so a recorder's error goes when pictures return.
  void setErrorMessageFromChannels(const OptString& message);

 private:
  std::vector<std::shared_ptr<DeviceDelegate>> monitorsCopy() const;

  mutable std::mutex _mutex;
  std::vector<std::weak_ptr<DeviceDelegate>> _monitors;
  std::shared_ptr<void> _defination;
  OptString _uniqueId;
  OptString _name;
  OptString _hostString;
  OptString _userString;
  OptString _passwordString;
  OptString _configString;
  OptString _errorMessage;
  std::weak_ptr<DeviceDelegate> _detegateToDetailView;
};

}  // namespace core
