#pragma once
// What every recorder device does alike: it makes three shared stream sources
// (primary, secondary, playback) that report to it, builds its channels "CH1"
// to "CHn" (channel numbers "1" to "n") in `sync` and hands the same three
// sources to each, forwards its name to its channels, takes its error text from
// its channels when it has several, gives every channel a lost-signal text the
// shared connection reports, and finds the channel a frame is for.
//
// A recorder kind derives `RecorderDevice<Kind, Source, Channel>` and writes
// what differs: its `Type()` text, `channelCount`, the queue its channels are
// built on (`setupQueue`), `makeSource` and `makeChannel` (the source adopts the
// kind's device delegate and talks its protocol), and the routing of each frame
// the sources deliver to `channelAt(index)`.
//
// Threads:
// - `sync` builds, configures and activates the channels on a `setupQueue`
//   task and announces the list (`channelListDidUpdatedFromDevice`) from a
//   later main-queue task. The list is guarded: frames routed while it is being
//   rebuilt see a consistent list.
// - The other operations may be called from any thread.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/Device.h"
#include "platform/Dispatch.h"
#include "recorders/RecorderChannelList.h"

namespace recorders {

template <class Kind, class Source, class ChannelT>
class RecorderDevice : public core::Device {
 public:
  void init() override {
    core::Device::init();
    auto self = std::static_pointer_cast<Kind>(shared_from_this());
    for (auto* slot : {&_sourcePrimary, &_sourceSecondary, &_sourcePlayback}) {
      *slot = makeSource();
      (*slot)->setDevice(self);
      (*slot)->setDeviceDelegate(self);
    }
  }
  std::vector<std::shared_ptr<core::Channel>> Channels() const override { return _channels.asChannels(); }
  void setName(const core::OptString& name) override {
    core::Device::setName(name);
    for (const auto& channel : channelList()) channel->setName(name);
  }
  void setErrorMessage(const core::OptString& message) override { setErrorMessageFromChannels(message); }
  void sync() override {
    std::weak_ptr<core::Device> weak = weak_from_this();
    setupQueue().async([weak] {
      auto self = std::static_pointer_cast<RecorderDevice>(weak.lock());
      if (!self) return;
      self->buildChannels();
      platform::mainQueue().async([weak] {
        if (auto device = weak.lock()) device->notifyChannelListUpdated();
      });
    });
  }

  // Stops a running playback through the first channel.
  void stopPlaybackAndBackToLive() {
    const auto channels = channelList();
    if (!channels.empty()) channels.front()->stopPlayback(0);
  }

  std::shared_ptr<Source> sourcePrimary() const { return _sourcePrimary; }
  std::shared_ptr<Source> sourceSecondary() const { return _sourceSecondary; }
  std::shared_ptr<Source> sourcePlayback() const { return _sourcePlayback; }

 protected:
  virtual int channelCount() const = 0;
  // Where `sync` builds the channels: the global queue when building blocks.
  virtual platform::DispatchQueue& setupQueue() const = 0;
  virtual std::shared_ptr<Source> makeSource() = 0;
  virtual std::shared_ptr<ChannelT> makeChannel() = 0;

  std::vector<std::shared_ptr<ChannelT>> channelList() const { return _channels.all(); }
  // The channel at a zero-based index; none when there is no such channel.
  std::shared_ptr<ChannelT> channelAt(int64_t index) const { return _channels.at(index); }
  // Every channel gets `text` as the lost signal of its secondary source.
  void loseSignal(const std::string& text) {
    for (const auto& channel : channelList()) {
      if (auto source = channel->SecondaryVideoStream()) channel->streamSourceDidLostSignal(source, text);
    }
  }

 private:
  void buildChannels() {
    _channels.clear();
    const std::vector<std::string> capabilities{core::kCapScaleBasePlaybackSupport};
    auto self = shared_from_this();
    for (int n = 1; n <= channelCount(); ++n) {
      auto channel = makeChannel();
      channel->setChannelID(std::to_string(n));
      channel->setName("CH" + std::to_string(n));
      channel->setDefination(Defination());
      channel->setDevice(self);
      channel->setPrimaryVideoSource(_sourcePrimary);
      channel->setSecondVideoSource(_sourceSecondary);
      channel->setPlaybackSource(_sourcePlayback);
      channel->updateCapability(capabilities);
      // Credentials first: a kind may ask the recorder something with them as
      // soon as the channel has its host.
      channel->setUserString(UserString());
      channel->setPasswordString(PasswordString());
      channel->setHostString(HostString());
      channel->activate();
      _channels.add(std::move(channel));
    }
  }

  RecorderChannelList<ChannelT> _channels;
  // Made by `init`, never replaced.
  std::shared_ptr<Source> _sourcePrimary, _sourceSecondary, _sourcePlayback;
};

}  // namespace recorders
