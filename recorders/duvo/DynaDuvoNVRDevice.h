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
#include <mutex>
#include <vector>

#include "core/Device.h"
#include "recorders/RecorderChannelList.h"
#include "recorders/duvo/DynaDuvoNVRChannel.h"
#include "recorders/duvo/DynacolorDuvoLiveVideoHttpStreamSource.h"

namespace recorders {

class DynaDuvoNVRDevice : public core::Device, public DynaDuvoNVRDeviceDelegate {
 public:
  static constexpr const char* kTypeText = "RYX-Duvo";
  static constexpr int kChannelCount = 8;

  void init() override;
  core::OptString Type() const override { return std::string(kTypeText); }
  std::vector<std::shared_ptr<core::Channel>> Channels() const override;
  void setName(const core::OptString& name) override;
  void setErrorMessage(const core::OptString& message) override;
  void sync() override;

  // DynaDuvoNVRDeviceDelegate: hands the picture to the channel at `channelID`;
  // a picture for an index beyond the channel list is dropped.
  void dynaDuvoNVRDevice(const std::shared_ptr<DynaDuvoNVRDevice>& device, std::span<const uint8_t> data,
                         int32_t channelID, const platform::HttpResponse& info) override;
  // Every channel gets `text` as its lost signal (so the device shows it too).
  void dynaDuvoNVRDeviceDidLoseSignal(const std::shared_ptr<DynaDuvoNVRDevice>& device,
                                      const std::string& text) override;

  // Stops a running playback of the shared login (through the first channel).
  void stopPlaybackAndBackToLive();

  std::shared_ptr<DynacolorDuvoLiveVideoHttpStreamSource> sourcePrimary() const { return _sourcePrimary; }
  std::shared_ptr<DynacolorDuvoLiveVideoHttpStreamSource> sourceSecondary() const { return _sourceSecondary; }
  std::shared_ptr<DynacolorDuvoLiveVideoHttpStreamSource> sourcePlayback() const { return _sourcePlayback; }

 private:
  void buildChannels();
  std::vector<std::shared_ptr<DynaDuvoNVRChannel>> channelList() const;

  RecorderChannelList<DynaDuvoNVRChannel> _channels;
  // Made by `init`, never replaced.
  std::shared_ptr<DynacolorDuvoLiveVideoHttpStreamSource> _sourcePrimary, _sourceSecondary, _sourcePlayback;
};

}  // namespace recorders
