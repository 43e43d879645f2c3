#pragma once
// What the files of the viewer screen share (VEDetailViewController.cpp and its
// ...Playback.cpp, ...Actions.cpp and ...Reports.cpp): the maker and
// Dynacolor-platform channels and sources the screen drives, and the receiver
// of the tied device's reports. Included by those files only.
//
// Threads: the helpers from any thread; the receiver as the screen's header says.
#include <cstdint>
#include <functional>
#include <memory>

#include "core/Channel.h"
#include "core/Device.h"
#include "platform/Timing.h"
#include "recorders/duvo/DynaDuvoNVRChannel.h"
#include "recorders/duvo/DynacolorDuvoLiveVideoHttpStreamSource.h"
#include "recorders/ryx/RyxLiveVideoHttpStreamSource.h"
#include "recorders/ryx/RyxNVRChannel.h"
#include "ui/kit/GuiRelay.h"
#include "ui/viewer/VEDetailViewController.h"

namespace ui {
namespace viewer_internal {

using recorders::DynacolorDuvoLiveVideoHttpStreamSource;
using recorders::DynaDuvoNVRChannel;
using recorders::RyxLiveVideoHttpStreamSource;
using recorders::RyxNVRChannel;

// A maker channel: one of the three maker recorder families.
inline std::shared_ptr<RyxNVRChannel> makerChannel(const std::shared_ptr<core::Channel>& channel) {
  return std::dynamic_pointer_cast<RyxNVRChannel>(channel);
}

inline std::shared_ptr<DynaDuvoNVRChannel> dynacolorChannel(const std::shared_ptr<core::Channel>& channel) {
  return std::dynamic_pointer_cast<DynaDuvoNVRChannel>(channel);
}

// The selected source: the secondary stream of the channel.
inline std::shared_ptr<RyxLiveVideoHttpStreamSource> makerSource(
    const std::shared_ptr<core::Channel>& channel) {
  return channel ? std::dynamic_pointer_cast<RyxLiveVideoHttpStreamSource>(channel->SecondaryVideoStream())
                 : nullptr;
}

inline std::shared_ptr<DynacolorDuvoLiveVideoHttpStreamSource> dynacolorSource(
    const std::shared_ptr<core::Channel>& channel) {
  return channel ? std::dynamic_pointer_cast<DynacolorDuvoLiveVideoHttpStreamSource>(
                       channel->SecondaryVideoStream())
                 : nullptr;
}

// Whole seconds since 1970 of a date; 0 for a date before.
inline uint64_t wholeSeconds(platform::TimePoint date) {
  const double seconds = platform::secondsSince1970(date);
  return seconds > 0 ? uint64_t(seconds) : 0;
}

}  // namespace viewer_internal

// The receiver the tied device holds (weakly), and the screen's relay for its
// reports: it takes only that device's reports and hands each one to the GUI
// thread, where the screen, if it has not left (`clear`) by then, acts on it.
class VEDetailViewController::Reports : public core::DeviceDelegate, public GuiRelay<VEDetailViewController> {
 public:
  Reports(VEDetailViewController* viewer, const std::shared_ptr<core::Device>& device)
      : GuiRelay(viewer), _device(device) {}

  std::shared_ptr<core::Device> device() const { return _device.lock(); }

  void deviceOnRecordOff(const std::shared_ptr<core::Device>& device, int32_t channel) override {
    relay(device, [=](VEDetailViewController& v) { v.deviceOnRecordOff(device, channel); });
  }
  void deviceOnRecAlways(const std::shared_ptr<core::Device>& device, int32_t channel) override {
    relay(device, [=](VEDetailViewController& v) { v.deviceOnRecAlways(device, channel); });
  }
  void deviceOnTimecode(const std::shared_ptr<core::Device>& device, int32_t channel,
                        uint64_t timecode) override {
    relay(device, [=](VEDetailViewController& v) { v.deviceOnTimecode(device, channel, timecode); });
  }
  void deviceOnPlaybackStartPlay(const std::shared_ptr<core::Device>& device, int32_t channel,
                                 platform::TimePoint start, platform::TimePoint end) override {
    relay(device,
          [=](VEDetailViewController& v) { v.deviceOnPlaybackStartPlay(device, channel, start, end); });
  }
  void deviceOnPlaybackStartPlayFail(const std::shared_ptr<core::Device>& device, int32_t channel,
                                     int reason) override {
    relay(device,
          [=](VEDetailViewController& v) { v.deviceOnPlaybackStartPlayFail(device, channel, reason); });
  }
  void deviceOnPlaybackPlay(const std::shared_ptr<core::Device>& device, int32_t channel) override {
    relay(device, [=](VEDetailViewController& v) { v.deviceOnPlaybackPlay(device, channel); });
  }
  void deviceOnPlaybackSpeed(const std::shared_ptr<core::Device>& device, int32_t channel,
                             int speed) override {
    relay(device, [=](VEDetailViewController& v) { v.deviceOnPlaybackSpeed(device, channel, speed); });
  }
  void deviceOnPlaybackPause(const std::shared_ptr<core::Device>& device, int32_t channel) override {
    relay(device, [=](VEDetailViewController& v) { v.deviceOnPlaybackPause(device, channel); });
  }
  void deviceOnPlaybackStop(const std::shared_ptr<core::Device>& device, int32_t channel) override {
    relay(device, [=](VEDetailViewController& v) { v.deviceOnPlaybackStop(device, channel); });
  }

 private:
  void relay(const std::shared_ptr<core::Device>& device,
             std::function<void(VEDetailViewController&)> report) {
    const auto tied = _device.lock();
    if (!tied || device != tied) return;
    post(std::move(report));
  }

  const std::weak_ptr<core::Device> _device;
};

}  // namespace ui
