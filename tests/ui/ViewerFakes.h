#pragma once
// Devices of our own for viewer tests, without network: a maker recorder whose
// channels are the real maker channel class over a source that writes down the
// commands it is given, a Dynacolor-platform recorder likewise, and cameras
// with a chosen set of capabilities.
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/Channel.h"
#include "core/Create.h"
#include "core/Device.h"
#include "core/IntroDevice.h"
#include "core/VECore.h"
#include "recorders/duvo/DynaDuvoNVRChannel.h"
#include "recorders/duvo/DynacolorDuvoLiveVideoHttpStreamSource.h"
#include "recorders/ryx/RyxLiveVideoHttpStreamSource.h"
#include "recorders/ryx/ZorvelRecorders.h"
#include "tests/support/MainQueuePlacement.h"

namespace testui {

// The commands a recorder source was given, in order ("stopPlayback 0", ...),
// and the threads they came on.
class CommandLog {
 public:
  void add(const std::string& command) {
    std::lock_guard lock(_mutex);
    _commands.push_back(command);
    _threads.push_back(std::this_thread::get_id());
  }
  // Whether any command (other than `except`) came on `thread`.
  bool anyOn(std::thread::id thread, const std::string& except = {}) const {
    std::lock_guard lock(_mutex);
    for (size_t i = 0; i < _threads.size(); ++i)
      if (_threads[i] == thread && _commands[i] != except) return true;
    return false;
  }
  // The commands other than `except` (a camera's tiles ask it for its state too).
  std::vector<std::string> commandsExcept(const std::string& except) const {
    std::lock_guard lock(_mutex);
    std::vector<std::string> out;
    for (const auto& each : _commands)
      if (each != except) out.push_back(each);
    return out;
  }
  std::vector<std::string> commands() const {
    std::lock_guard lock(_mutex);
    return _commands;
  }
  size_t count(const std::string& command) const {
    std::lock_guard lock(_mutex);
    size_t n = 0;
    for (const auto& each : _commands) n += each == command;
    return n;
  }
  void clear() {
    std::lock_guard lock(_mutex);
    _commands.clear();
    _threads.clear();
  }

 private:
  mutable std::mutex _mutex;
  std::vector<std::string> _commands;
  std::vector<std::thread::id> _threads;
};

class RecordingMakerSource : public recorders::RyxLiveVideoHttpStreamSource {
 public:
  RecordingMakerSource() : RyxLiveVideoHttpStreamSource(recorders::RyxFamily::Axo) {}
  void connect() override {}
  void DisconnectRYXAxo() override {}
  // The source's own start and stop run too (it has no clients): its mode follows.
  void startPlayback(int32_t channel, platform::TimePoint start, platform::TimePoint end) override {
    log.add("startPlayback " + std::to_string(channel));
    RyxLiveVideoHttpStreamSource::startPlayback(channel, start, end);
  }
  void stopPlayback(int32_t channel) override {
    log.add("stopPlayback " + std::to_string(channel));
    RyxLiveVideoHttpStreamSource::stopPlayback(channel);
  }
  void pausePlayback(int32_t channel) override { log.add("pausePlayback " + std::to_string(channel)); }
  void resumePlayback(int32_t channel) override { log.add("resumePlayback " + std::to_string(channel)); }
  void blockingStepNext(int32_t channel) override { log.add("stepNext " + std::to_string(channel)); }
  void blockingStepPrev(int32_t channel) override { log.add("stepPrev " + std::to_string(channel)); }
  void blockingSpeed(int32_t speed, int32_t channel) override {
    log.add("speed " + std::to_string(speed) + " " + std::to_string(channel));
  }
  void setRecordingOff(int32_t channel) override { log.add("setRecordingOff " + std::to_string(channel)); }
  void setRecordingAlways(int32_t channel) override {
    log.add("setRecordingAlways " + std::to_string(channel));
  }
  void checkRecordingMode(int32_t number) override {
    log.add("checkRecordingMode " + std::to_string(number));
  }

  CommandLog log;
};

class RecordingDuvoSource : public recorders::DynacolorDuvoLiveVideoHttpStreamSource {
 public:
  void connect() override {}
  void DisconnectRYXDuvo() override {}
  void startPlayback(int32_t channel, platform::TimePoint, platform::TimePoint) override {
    log.add("startPlayback " + std::to_string(channel));
  }
  void stopPlayback(int32_t channel) override { log.add("stopPlayback " + std::to_string(channel)); }
  void pausePlayback(int32_t channel) override { log.add("pausePlayback " + std::to_string(channel)); }
  void resumePlayback(int32_t channel) override { log.add("resumePlayback " + std::to_string(channel)); }
  core::OptString ffPlayback(int32_t channel) override {
    log.add("ffPlayback " + std::to_string(channel));
    return speedAnswer();
  }
  core::OptString rfPlayback(int32_t channel) override {
    log.add("rfPlayback " + std::to_string(channel));
    return speedAnswer();
  }

  CommandLog log;
  // What fast forward and rewind answer (set by the test while the command
  // queue may still be reading the last answer).
  void setSpeedAnswer(core::OptString answer) {
    std::lock_guard lock(_speedMutex);
    _speedAnswer = std::move(answer);
  }

 private:
  core::OptString speedAnswer() const {
    std::lock_guard lock(_speedMutex);
    return _speedAnswer;
  }
  mutable std::mutex _speedMutex;
  core::OptString _speedAnswer;
};

// A device holding a fixed list of channels.
class FakeDevice : public core::Device {
 public:
  std::vector<std::shared_ptr<core::Channel>> Channels() const override {
    std::lock_guard lock(_mutex);
    return _channels;
  }
  void add(const std::shared_ptr<core::Channel>& channel) {
    channel->setDevice(shared_from_this());
    std::lock_guard lock(_mutex);
    _channels.push_back(channel);
  }

 private:
  mutable std::mutex _mutex;
  std::vector<std::shared_ptr<core::Channel>> _channels;
};

// A maker recorder of `count` channels named "1", "2", ... sharing one source.
struct FakeMakerRecorder {
  explicit FakeMakerRecorder(int count,
                             std::vector<std::string> capabilities = {core::kCapScaleBasePlaybackSupport})
      : device(std::make_shared<FakeDevice>()), source(std::make_shared<RecordingMakerSource>()) {
    for (int i = 1; i <= count; ++i) {
      auto channel = core::create<recorders::ZorvelAxoNVRChannel>();
      channel->setChannelID(std::to_string(i));
      channel->setName("Maker " + std::to_string(i));
      channel->setSecondVideoSource(source);
      channel->setPlaybackSource(source);
      channel->updateCapability(capabilities);
      device->add(channel);
      channels.push_back(channel);
    }
  }
  std::shared_ptr<FakeDevice> device;
  std::shared_ptr<RecordingMakerSource> source;
  std::vector<std::shared_ptr<recorders::ZorvelAxoNVRChannel>> channels;
};

struct FakeDuvoRecorder {
  explicit FakeDuvoRecorder(int count)
      : device(std::make_shared<FakeDevice>()), source(std::make_shared<RecordingDuvoSource>()) {
    for (int i = 1; i <= count; ++i) {
      auto channel = core::create<recorders::DynaDuvoNVRChannel>();
      channel->setChannelID(std::to_string(i));
      channel->setName("Duvo " + std::to_string(i));
      channel->setSecondVideoSource(source);
      channel->updateCapability({core::kCapScaleBasePlaybackSupport});
      device->add(channel);
      channels.push_back(channel);
    }
  }
  std::shared_ptr<FakeDevice> device;
  std::shared_ptr<RecordingDuvoSource> source;
  std::vector<std::shared_ptr<recorders::DynaDuvoNVRChannel>> channels;
};

// A camera channel with chosen capabilities, commands and switch states that
// writes down what it is asked ("relativePan -0.1 0.1 0", "resetPanTiltZoom",
// "executeCommand SWH_DO value=1", "sync").
class FakeCameraChannel : public core::Channel {
 public:
  bool CapableOf(const std::string& capability) override { return capabilities.count(capability) > 0; }
  core::CommandSections AvailableCommands() override { return commands; }
  bool StateOf(const std::string& name) override {
    std::lock_guard lock(_stateMutex);
    return _states.count(name) > 0 && _states.at(name);
  }
  void setState(const std::string& name, bool on) {
    std::lock_guard lock(_stateMutex);
    _states[name] = on;
  }
  void relativePan(float pan, float tilt, float zoom) override {
    log.add("relativePan " + number(pan) + " " + number(tilt) + " " + number(zoom));
  }
  void resetPanTiltZoom(bool) override { log.add("resetPanTiltZoom"); }
  void executeCommand(const std::string& name, const core::CommandParams* params) override {
    std::string entry = "executeCommand " + name;
    if (params)
      for (const auto& [key, value] : *params) entry += " " + key + "=" + (value ? "1" : "0");
    log.add(entry);
  }
  void sync() override { log.add("sync"); }
  // Hands the channel a picture as its driver would.
  void showPicture(const platform::ImageRef& picture) { deliverPicture(picture); }

  std::set<std::string> capabilities;
  core::CommandSections commands;
  CommandLog log;

 private:
  static std::string number(float value) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", double(value));
    return text;
  }
  std::mutex _stateMutex;
  std::map<std::string, bool> _states;
};

// A camera: a device of one channel with the given capabilities.
struct FakeCamera {
  explicit FakeCamera(std::set<std::string> capabilities, std::string name = "Camera")
      : device(std::make_shared<FakeDevice>()), channel(core::create<FakeCameraChannel>()) {
    channel->capabilities = std::move(capabilities);
    channel->setName(name);
    device->add(channel);
  }
  std::shared_ptr<FakeDevice> device;
  std::shared_ptr<FakeCameraChannel> channel;
};

// A virtual device listing the channels of `devices`, in order.
inline std::shared_ptr<core::IntroDevice> virtualDevice(
    const std::vector<std::shared_ptr<core::Device>>& devices) {
  auto intro = std::make_shared<core::IntroDevice>();
  std::vector<std::shared_ptr<core::Channel>> channels;
  for (const auto& device : devices) {
    for (const auto& channel : device->Channels()) channels.push_back(channel);
  }
  intro->updateChannelList(channels);
  return intro;
}

// A store in the test's temporary folder listing `devices`, in order, filled
// and told of the change on the model's queue, where the store lives.
inline std::shared_ptr<core::VECore> storeOf(const std::vector<std::shared_ptr<core::Device>>& devices,
                                             const std::string& folder) {
  auto store = std::make_shared<core::VECore>(folder);
  testsupport::onModel([&] {
    for (const auto& device : devices) {
      auto profile = std::make_shared<core::VEProfile>();
      profile->setItem(device);
      store->Items().push_back(profile);
    }
    store->notifyItemChanged();
  });
  return store;
}

}  // namespace testui
