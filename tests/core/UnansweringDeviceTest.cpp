// Devices that accept connections and never answer sit beside a streaming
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
#include <string>
#include <vector>

#include "cameras/CameraDrivers.h"
#include "core/StreamHandler.h"
#include "platform/Dispatch.h"
#include "recorders/RecorderDrivers.h"
#include "recorders/ryx/RyxLiveVideoHttpStreamSource.h"
#include "recorders/ryx/RyxNVRDevice.h"
#include "tests/peers/BlackholeServer.h"
#include "tests/peers/FakeMakerRecorder.h"
#include "tests/support/EventLoop.h"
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
  // Forgets the pictures so far (the recorder's start-up is not measured).
  void restart() {
    std::lock_guard lock(_mutex);
    _times.clear();
  }
  size_t pictures() const {
    std::lock_guard lock(_mutex);
    return _times.size();
  }
  // The largest pause between two pictures, from the first picture on.
  std::chrono::steady_clock::duration largestGap() const {
    std::lock_guard lock(_mutex);
    std::chrono::steady_clock::duration gap{0};
    for (size_t i = 1; i < _times.size(); ++i) gap = std::max(gap, _times[i] - _times[i - 1]);
    return gap;
  }

 private:
  mutable std::mutex _mutex;
  std::vector<std::chrono::steady_clock::time_point> _times;
};

class UnansweringDeviceTest : public ::testing::Test {
 protected:
  UnansweringDeviceTest() {
    for (const char* name :
         {"recorder.request", "recorder.streamSilence", "socket.connect", "socket.write",
          "ZorvelIPCameraDevice.information", "HttpACSStreamSource.request", "orlu.documentTimeout"})
      timing->setDelay(name, kDeadTimeout);
    timing->setDelay("recorder.reconnect", 50ms);
    timing->setDelay("recorder.recordingModeCheck", 100s);
    recorders::registerDrivers();
    cameras::registerDrivers();
  }

  void TearDown() override {
    for (auto& device : devices) device->destroy();
    devices.clear();
    drainMainQueue();
    dead.stop();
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
  testpeers::BlackholeServer dead;
  std::unique_ptr<testpeers::FakeMakerRecorder> live;
  std::vector<std::shared_ptr<core::Device>> devices;
};

TEST_F(UnansweringDeviceTest, PicturesKeepComingWhileDeadDevicesWaitOutTheirTimeouts) {
  live = std::make_unique<testpeers::FakeMakerRecorder>(testpeers::MakerFamily::Axo);
  live->setLiveChannels({1});
  auto recorder = std::dynamic_pointer_cast<recorders::RyxNVRDevice>(make("RYX-Axo", live->hostPort()));
  ASSERT_TRUE(recorder);
  ASSERT_TRUE(waitUntil([&] { return !recorder->channelList().empty(); }, 20s));
  auto clock = std::make_shared<PictureClock>();
  recorder->channelList().front()->addViewer(clock);
  ASSERT_TRUE(waitUntil([&] { return clock->pictures() > 25; }, 20s));
  clock->restart();

  // The dead devices come up beside it: their logins and stream requests wait
  // for replies that never come, time out, and start again.
  auto deadRecorder = std::dynamic_pointer_cast<recorders::RyxNVRDevice>(make("RYX-Bexo", dead.hostPort()));
  ASSERT_TRUE(deadRecorder);
  // Its channels come one by one, each after its pan-tilt-zoom query timed out;
  // a viewer on the first starts its stream.
  ASSERT_TRUE(waitUntil([&] { return !deadRecorder->channelList().empty(); }, 20s));
  // A repeating main-queue timer notes how late the main queue turns.
  auto lateness = std::make_shared<std::atomic<int64_t>>(0);
  auto lastTick = std::make_shared<std::chrono::steady_clock::time_point>(std::chrono::steady_clock::now());
  auto ticker = platform::mainTimer(platform::Duration(0.01), [lateness, lastTick] {
    const auto now = std::chrono::steady_clock::now();
    const int64_t late = std::chrono::duration_cast<std::chrono::milliseconds>(now - *lastTick).count();
    *lastTick = now;
    if (late > lateness->load()) lateness->store(late);
  });
  auto deadViewer = std::make_shared<PictureClock>();
  deadRecorder->channelList().front()->addViewer(deadViewer);
  const auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(waitUntil([&] { return deadRecorder->sourceSecondary()->errorCounter() >= 2; }, 60s))
      << "the dead recorder's stream never timed out twice";
  EXPECT_GE(std::chrono::steady_clock::now() - started, 2 * kDeadTimeout) << "its requests waited";
  EXPECT_GE(dead.accepted(), 4);

  const size_t pictures = clock->pictures();
  ASSERT_TRUE(waitUntil([&] { return clock->pictures() > pictures; }, 5s)) << "pictures still arrive";
  EXPECT_LT(clock->largestGap(), kDeadTimeout / 3)
      << "largest gap between pictures: "
      << std::chrono::duration_cast<std::chrono::milliseconds>(clock->largestGap()).count()
      << " ms; longest main-queue turn " << lateness->load() << " ms; recorder losses "
      << recorder->sourceSecondary()->errorCounter();
  ticker->cancel();
  recorder->channelList().front()->removeViewer(clock.get());
}

}  // namespace
