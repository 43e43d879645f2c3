#pragma once
// The recorder built on a Dynacolor platform: type "RYX-Duvo", eight channels
// "CH1" to "CH8" built on the main queue by `sync`, three shared stream sources
// (primary, secondary, playback) handed to every channel. The live stream of all
// eight channels arrives on the secondary source's one login; each picture is
// routed to the channel named by the frame's channel index.
//
// Threads: `sync` queues the channel set-up on the main queue and announces the
// channel list (`channelListDidUpdatedFromDevice`) from a later main-queue task.
// `dynaDuvoNVRDevice` runs on the source's thread (the main thread) and calls
// the channel's `didReceiveDeviceStream` under the channel's hand-over lock, so
// the channel's viewers are called there too. The other operations may be
// called from any thread.
#include <memory>

#include "recorders/RecorderDevice.h"
#include "recorders/duvo/DynaDuvoNVRChannel.h"
#include "recorders/duvo/DynacolorDuvoLiveVideoHttpStreamSource.h"

namespace recorders {

class DynaDuvoNVRDevice
    : public RecorderDevice<DynaDuvoNVRDevice, DynacolorDuvoLiveVideoHttpStreamSource, DynaDuvoNVRChannel>,
      public DynaDuvoNVRDeviceDelegate {
 public:
  static constexpr const char* kTypeText = "RYX-Duvo";
  static constexpr int kChannelCount = 8;

  core::OptString Type() const override { return std::string(kTypeText); }

  // DynaDuvoNVRDeviceDelegate: hands the picture to the channel at `channelID`;
  // a picture for an index beyond the channel list is dropped.
  void dynaDuvoNVRDevice(const std::shared_ptr<DynaDuvoNVRDevice>& device, std::span<const uint8_t> data,
                         int32_t channelID, const platform::HttpResponse& info) override;
  // Every channel gets `text` as its lost signal (so the device shows it too).
  void dynaDuvoNVRDeviceDidLoseSignal(const std::shared_ptr<DynaDuvoNVRDevice>& device,
                                      const std::string& text) override;

 protected:
  int channelCount() const override { return kChannelCount; }
  // Setting a channel up asks the recorder nothing: it stays on the main queue.
  platform::DispatchQueue& setupQueue() const override { return platform::mainQueue(); }
  std::shared_ptr<DynacolorDuvoLiveVideoHttpStreamSource> makeSource() override;
  std::shared_ptr<DynaDuvoNVRChannel> makeChannel() override;
};

}  // namespace recorders
