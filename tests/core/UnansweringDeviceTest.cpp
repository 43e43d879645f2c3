// Devices that accept connections and never answer (a maker recorder, a signed
// camera, an Orlu recorder) sit one after another beside a streaming
// recorder in one process: while their requests wait out their time-outs and
// retry, the recorder's pictures keep arriving without a gap anywhere near
// those time-outs, because no request that waits runs on the main queue.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "cameras/CameraDrivers.h"
#include "cameras/ipcam/HttpACSStreamSource.h"
#include "cameras/ipcam/ZorvelIPCameraDevice.h"
#include "core/StreamHandler.h"
#include "platform/Dispatch.h"
#include "recorders/RecorderDrivers.h"
#include "recorders/ryx/RyxLiveVideoHttpStreamSource.h"
#include "recorders/ryx/RyxNVRDevice.h"
#include "tests/peers/BlackholeServer.h"
#include "tests/peers/FakeMakerRecorder.h"
#include "tests/support/EventLoop.h"
#include "tests/support/MainQueueTicker.h"
#include "tests/support/TestTiming.h"

using namespace std::chrono_literals;
using testsupport::drainMainQueue;
using testsupport::spinFor;
using testsupport::waitUntil;

namespace {

// The dead devices' request time-out. Pictures may pause for at most a third of it.
constexpr auto kDeadTimeout = 4500ms;

// Keeps when each picture arrived.
class PictureClock : public core::ChannelDelegate {
 public:
  void didUpdateFrameOfChannel(const std::shared_ptr<core::Channel>& channel) override {
    if (!channel->currentFrame()) return;
    std::lock_guard lock(_mutex);
    _times.push_back(std::chrono::steady_clock::now());
  }
  // Forgets the pictures so far (the recorder's start-up is not measured); the
  // first gap runs from now to the next picture.
  void restart() {
    std::lock_guard lock(_mutex);
    _times.clear();
    _from = std::chrono::steady_clock::now();
  }
  size_t pictures() const {
    std::lock_guard lock(_mutex);
    return _times.size();
  }
  // The largest pause between two pictures, from the last restart on.
  std::chrono::steady_clock::duration largestGap() const {
    std::lock_guard lock(_mutex);
    std::chrono::steady_clock::duration gap{0};
    auto previous = _from;
    for (const auto& time : _times) {
      if (previous) gap = std::max(gap, time - *previous);
      previous = time;
    }
    return gap;
  }

 private:
  mutable std::mutex _mutex;
  std::optional<std::chrono::steady_clock::time_point> _from;
  std::vector<std::chrono::steady_clock::time_point> _times;
};

// Counts the channel lists a device announces.
class ListCounter : public core::DeviceDelegate {
 public:
  void channelListDidUpdatedFromDevice(const std::shared_ptr<core::Device>&) override { ++lists; }
  std::atomic<int> lists{0};
};

class UnansweringDeviceTest : public ::testing::Test {
 protected:
  UnansweringDeviceTest() {
    for (const char* name : {"recorder.request", "recorder.streamSilence", "socket.connect", "socket.write",
                             "ZorvelIPCameraDevice.information", "HttpACSStreamSource.request",
                             "HttpACSStreamSource.connect", "orlu.documentTimeout"})
      timing->setDelay(name, kDeadTimeout);
    timing->setDelay("recorder.reconnect", 50ms);
    timing->setDelay("HttpACSStreamSource.reconnect", 50ms);
    timing->setDelay("recorder.recordingModeCheck", 100s);
    recorders::registerDrivers();
    cameras::registerDrivers();
  }

  void TearDown() override {
    for (auto& device : devices) device->destroy();
    devices.clear();
    drainMainQueue();
    if (live) live->stop();
    drainMainQueue();
  }

  std::shared_ptr<core::Device> make(const std::string& type, const std::string& hostPort) {
    core::DeviceConfig config{{"type", type},
                              {"name", type},
                              {"host", hostPort},
                              {"user", testpeers::FakeMakerRecorder::kDefaultUser},
                              {"pass", testpeers::FakeMakerRecorder::kDefaultPassword}};
    auto device = core::StreamHandler::sharedHandler().createDevice(config);
    if (device) devices.push_back(device);
    return device;
  }

  testsupport::TestTiming::Installed timing;
  std::unique_ptr<testpeers::FakeMakerRecorder> live;
  std::vector<std::shared_ptr<core::Device>> devices;
};

// How each kind of device is made to wait on a dead peer, and how the test
// knows it has waited out its time-out twice.
struct DeadDevice {
  const char* name;
  const char* type;
  int connections;  // the dead peer sees at least these by then
  // Runs once the device is made: starts what waits beyond the device's own sync.
  std::function<void(const std::shared_ptr<core::Device>&, const std::shared_ptr<PictureClock>&,
                     const std::shared_ptr<ListCounter>&)>
      engage;
  // Whether two of its requests have timed out (and so been retried or moved on).
  std::function<bool(const std::shared_ptr<core::Device>&, const ListCounter&)> timedOutTwice;
};

std::vector<DeadDevice> deadDevices() {
  return {
      {"maker recorder", "RYX-Bexo", 4,
       [](const auto& device, const auto& viewer, const auto&) {
         // Its channels come one by one, each after its pan-tilt-zoom query
         // timed out; a viewer on the first starts its stream.
         ASSERT_TRUE(waitUntil([&] { return !device->Channels().empty(); }, 20s));
         device->Channels().front()->addViewer(viewer);
       },
       [](const auto& device, const auto&) {
         return std::static_pointer_cast<recorders::RyxNVRDevice>(device)
                    ->sourceSecondary()
                    ->errorCounter() >= 2;
       }},
      {"signed camera", "ZIC-5100", 3,
       [](const auto& device, const auto& viewer, const auto&) {
         // Its information request waits at once; a viewer starts the signed
         // stream, whose challenge waits and is asked again after each time-out.
         device->Channels().front()->addViewer(viewer);
       },
       [](const auto& device, const auto&) {
         auto camera = std::static_pointer_cast<cameras::ZorvelIPCameraDevice>(device);
         auto source = std::dynamic_pointer_cast<cameras::HttpACSStreamSource>(
             device->Channels().front()->SecondaryVideoStream());
         return camera->informationReads() >= 1 && source && source->errorCounter() >= 2;
       }},
      {"Orlu recorder", "NVR", 2, [](const auto&, const auto&, const auto&) {},
       // Its sync asks for the permission document, then for the group
       // document when no user matched: two waits before it announces no channels.
       [](const auto&, const ListCounter& lists) { return lists.lists.load() >= 1; }},
  };
}

TEST_F(UnansweringDeviceTest, PicturesKeepComingWhileDeadDevicesWaitOutTheirTimeouts) {
  live = std::make_unique<testpeers::FakeMakerRecorder>(testpeers::MakerFamily::Axo);
  live->setLiveChannels({1});
  auto recorder = std::dynamic_pointer_cast<recorders::RyxNVRDevice>(make("RYX-Axo", live->hostPort()));
  ASSERT_TRUE(recorder);
  ASSERT_TRUE(waitUntil([&] { return !recorder->channelList().empty(); }, 20s));
  auto clock = std::make_shared<PictureClock>();
  recorder->channelList().front()->addViewer(clock);
  ASSERT_TRUE(waitUntil([&] { return clock->pictures() > 25; }, 20s));

  for (const auto& c : deadDevices()) {
    SCOPED_TRACE(c.name);
    testpeers::BlackholeServer dead;
    clock->restart();
    // Notes how late the main queue turns.
    auto ticker = std::make_unique<testsupport::MainQueueTicker>();

    // The dead device comes up beside the recorder: its requests wait for
    // replies that never come, time out, and start again.
    const auto started = std::chrono::steady_clock::now();
    auto lists = std::make_shared<ListCounter>();
    auto device = make(c.type, dead.hostPort());
    ASSERT_TRUE(device);
    device->addStatusMonitor(lists);
    auto deadViewer = std::make_shared<PictureClock>();
    c.engage(device, deadViewer, lists);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(waitUntil([&] { return c.timedOutTwice(device, *lists); }, 60s))
        << "the dead device's requests never timed out twice";
    // (Coarse timers may fire up to 5% early.)
    EXPECT_GE(std::chrono::steady_clock::now() - started, 2 * kDeadTimeout * 19 / 20)
        << "its requests waited";
    EXPECT_GE(dead.accepted(), c.connections);
    EXPECT_EQ(deadViewer->pictures(), 0u);

    const size_t pictures = clock->pictures();
    ASSERT_TRUE(waitUntil([&] { return clock->pictures() > pictures; }, 5s)) << "pictures still arrive";
    EXPECT_LT(clock->largestGap(), kDeadTimeout / 3)
        << "largest gap between pictures: "
        << std::chrono::duration_cast<std::chrono::milliseconds>(clock->largestGap()).count()
        << " ms; longest main-queue turn " << ticker->longestPause().count() << " ms; recorder losses "
        << recorder->sourceSecondary()->errorCounter();
    ticker.reset();
    device->destroy();
    devices.erase(std::find(devices.begin(), devices.end(), device));
    drainMainQueue();
    dead.stop();
  }
  recorder->channelList().front()->removeViewer(clock.get());
}

}  // namespace
