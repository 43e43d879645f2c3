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
#include "ui/kit/MergingRelay.h"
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

// What the tied device reported, as the screen's relay tells reports apart.
// The recording mode is one state, told "on" or "off"; the newest of each
// waits, the newer taken last, so that an "on" the screen passes over (its
// selected channel is another recorder's) never takes the place of an "off"
// told before it.
enum class DeviceReport {
  RecordingOff,
  RecordingOn,
  Timecode,
  PlayOrPause,
  Speed,
  Started,
  StartFailed,
  Stopped
};

}  // namespace viewer_internal

// The receiver the tied device holds (weakly), and the screen's relay for its
// reports: it takes only that device's reports and hands them to the GUI
// thread, where the screen, if it has not left (`clear`) by then, acts on them.
// The recording mode, the play-or-pause state, the speed and the time code are
// states: a report waiting for the GUI thread is replaced by the next one of
// its kind. A playback's start, start failure and stop are events and reach
// the screen in order (each dismisses the "Loading" alert or moves the toolbar
// on).
class VEDetailViewController::Reports
    : public core::DeviceDelegate,
      public MergingRelay<VEDetailViewController, viewer_internal::DeviceReport> {
 public:
  Reports(VEDetailViewController* viewer, const std::shared_ptr<core::Device>& device)
      : MergingRelay(viewer), _device(device) {}

  std::shared_ptr<core::Device> device() const { return _device.lock(); }

  void deviceOnRecordOff(const std::shared_ptr<core::Device>& device, int32_t channel) override {
    recordingMode(device, {channel, false});
  }
  void deviceOnRecAlways(const std::shared_ptr<core::Device>& device, int32_t channel) override {
    recordingMode(device, {channel, true});
  }
  void deviceOnTimecode(const std::shared_ptr<core::Device>& device, int32_t channel,
                        uint64_t timecode) override {
    state(device, Kind::Timecode,
          [=](VEDetailViewController& v) { v.deviceOnTimecode(device, channel, timecode); });
  }
  void deviceOnPlaybackStartPlay(const std::shared_ptr<core::Device>& device, int32_t channel,
                                 platform::TimePoint start, platform::TimePoint end) override {
    event(device, Kind::Started,
          [=](VEDetailViewController& v) { v.deviceOnPlaybackStartPlay(device, channel, start, end); });
  }
  void deviceOnPlaybackStartPlayFail(const std::shared_ptr<core::Device>& device, int32_t channel,
                                     int reason) override {
    event(device, Kind::StartFailed,
          [=](VEDetailViewController& v) { v.deviceOnPlaybackStartPlayFail(device, channel, reason); });
  }
  void deviceOnPlaybackPlay(const std::shared_ptr<core::Device>& device, int32_t channel) override {
    state(device, Kind::PlayOrPause,
          [=](VEDetailViewController& v) { v.deviceOnPlaybackPlay(device, channel); });
  }
  void deviceOnPlaybackSpeed(const std::shared_ptr<core::Device>& device, int32_t channel,
                             int speed) override {
    // A speed without a label leaves the label as it is: it must not take the
    // place of one waiting that has a label.
    if (speedLabel(speed).isEmpty()) return;
    state(device, Kind::Speed,
          [=](VEDetailViewController& v) { v.deviceOnPlaybackSpeed(device, channel, speed); });
  }
  void deviceOnPlaybackPause(const std::shared_ptr<core::Device>& device, int32_t channel) override {
    state(device, Kind::PlayOrPause,
          [=](VEDetailViewController& v) { v.deviceOnPlaybackPause(device, channel); });
  }
  void deviceOnPlaybackStop(const std::shared_ptr<core::Device>& device, int32_t channel) override {
    event(device, Kind::Stopped, [=](VEDetailViewController& v) { v.deviceOnPlaybackStop(device, channel); });
  }

 private:
  using Kind = viewer_internal::DeviceReport;

  bool fromTiedDevice(const std::shared_ptr<core::Device>& device) const {
    const auto tied = _device.lock();
    return tied && device == tied;
  }
  void recordingMode(const std::shared_ptr<core::Device>& device, RecordingMode mode) {
    state(device, mode.on ? Kind::RecordingOn : Kind::RecordingOff,
          [=](VEDetailViewController& v) { v.showRecordingMode(device, mode); });
  }
  void state(const std::shared_ptr<core::Device>& device, Kind kind, Task report) {
    if (fromTiedDevice(device)) postState(kind, std::move(report));
  }
  void event(const std::shared_ptr<core::Device>& device, Kind kind, Task report) {
    if (fromTiedDevice(device)) postEvent(kind, std::move(report));
  }

  const std::weak_ptr<core::Device> _device;
};

}  // namespace ui
