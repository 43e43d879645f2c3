// Devices that accept connections and never answer (a maker recorder, a signed
// camera, an Orlu recorder) sit one after another beside a streaming
// recorder in one process: while their requests wait for replies, and while
// they time out and retry, the recorder's pictures keep arriving, because no
// request that waits runs on the main queue. (How long the pictures pause
// meanwhile is measured by bench/UnansweringDeviceBench.)
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "cameras/CameraDrivers.h"
#include "core/StreamHandler.h"
#include "recorders/RecorderDrivers.h"
#include "recorders/ryx/RyxLiveVideoHttpStreamSource.h"
#include "recorders/ryx/RyxNVRDevice.h"
#include "tests/core/DeadDevices.h"
#include "tests/peers/BlackholeServer.h"
#include "tests/peers/FakeMakerRecorder.h"
#include "tests/support/EventLoop.h"
#include "tests/support/PictureCounter.h"
#include "tests/support/TestTiming.h"

using namespace std::chrono_literals;
using testsupport::drainMainQueue;
using testsupport::waitUntil;

namespace {

// The dead devices' request time-out when they are to time out.
constexpr auto kDeadTimeout = 4500ms;
// Their time-out while the test watches their requests wait: longer than any run
// of the test, so that the wait ends only when the test ends it.
constexpr auto kEndlessTimeout = std::chrono::milliseconds(1h);
// Pictures the recorder delivers while a dead device's request waits.
constexpr int kPicturesWhileWaiting = 25;
// How long a step may take on a machine that is many times oversubscribed.
constexpr auto kGenerous = 120s;

class UnansweringDeviceTest : public ::testing::Test {
 protected:
  UnansweringDeviceTest() {
    setDeadTimeouts(kDeadTimeout);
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

  void setDeadTimeouts(std::chrono::milliseconds timeout) { testdead::setTimeouts(*timing, timeout); }

  void drop(const std::shared_ptr<core::Device>& device) {
    device->destroy();
    devices.erase(std::find(devices.begin(), devices.end(), device));
    drainMainQueue();
  }

  std::shared_ptr<core::Device> make(const std::string& type, const std::string& hostPort) {
    auto device = testdead::make(type, hostPort);
    if (device) devices.push_back(device);
    return device;
  }

  testsupport::TestTiming::Installed timing;
  std::unique_ptr<testpeers::FakeMakerRecorder> live;
  std::vector<std::shared_ptr<core::Device>> devices;
};

TEST_F(UnansweringDeviceTest, PicturesKeepComingWhileDeadDevicesWaitAndTimeOut) {
  live = std::make_unique<testpeers::FakeMakerRecorder>(testpeers::MakerFamily::Axo);
  live->setLiveChannels({1});
  auto recorder = std::dynamic_pointer_cast<recorders::RyxNVRDevice>(make("RYX-Axo", live->hostPort()));
  ASSERT_TRUE(recorder);
  ASSERT_TRUE(waitUntil([&] { return !recorder->channelList().empty(); }, kGenerous));
  auto counter = std::make_shared<testsupport::PictureCounter>();
  recorder->channelList().front()->addViewer(counter);
  ASSERT_TRUE(waitUntil([&] { return counter->pictures() > 25; }, kGenerous));

  for (const auto& c : testdead::deadDevices()) {
    SCOPED_TRACE(c.name);
    testpeers::BlackholeServer dead;
    auto deadViewer = std::make_shared<testsupport::PictureCounter>();
    {
      // Its first requests wait with no end in sight: were any of them waited
      // for on the main queue, no picture would come until the test gave up.
      setDeadTimeouts(kEndlessTimeout);
      auto device = make(c.type, dead.hostPort());
      ASSERT_TRUE(device);
      if (!device->Channels().empty()) device->Channels().front()->addViewer(deadViewer);
      ASSERT_TRUE(waitUntil([&] { return dead.accepted() >= 1; }, kGenerous)) << "it asked the dead peer";
      const int pictures = counter->pictures();
      EXPECT_TRUE(
          waitUntil([&] { return counter->pictures() >= pictures + kPicturesWhileWaiting; }, kGenerous))
          << "pictures while its request waits: " << counter->pictures() - pictures;
      drop(device);
    }

    // Its requests time out, twice, and are retried or given up on.
    setDeadTimeouts(kDeadTimeout);
    const int acceptedBefore = dead.accepted();
    const auto started = std::chrono::steady_clock::now();
    auto lists = std::make_shared<testdead::ListCounter>();
    auto device = make(c.type, dead.hostPort());
    ASSERT_TRUE(device);
    device->addStatusMonitor(lists);
    ASSERT_TRUE(c.engage(device, deadViewer, kGenerous)) << "no channel came";
    ASSERT_TRUE(waitUntil([&] { return c.timedOutTwice(device, *lists); }, kGenerous))
        << "the dead device's requests never timed out twice";
    // (Coarse timers may fire up to 5% early.)
    EXPECT_GE(std::chrono::steady_clock::now() - started, 2 * kDeadTimeout * 19 / 20)
        << "its requests waited";
    EXPECT_GE(dead.accepted() - acceptedBefore, c.connections);
    EXPECT_EQ(deadViewer->pictures(), 0);

    const int pictures = counter->pictures();
    EXPECT_TRUE(waitUntil([&] { return counter->pictures() > pictures; }, kGenerous))
        << "pictures still arrive";
    drop(device);
    dead.stop();
  }
  recorder->channelList().front()->removeViewer(counter.get());
}

}  // namespace
