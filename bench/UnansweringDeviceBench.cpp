// How long a streaming recorder's pictures pause while a device that accepts
// connections and never answers (a maker recorder, a signed camera, an Orlu
// recorder) waits out its request time-outs beside it in the same process.
// The fake recorder streams one channel over loopback to a recorder device made
// by the factory; its viewer notes when each picture arrives.
//
//   Alone          the recorder by itself, for as long as a dead device's run
//                  lasts: the baseline of the ratios
//   <dead device>  the same recorder while the dead device is made, its
//                  requests time out twice (and are retried or given up on)
//
// After the runs it prints, per run: the pictures, the largest pause between
// two pictures and the 99th percentile of the pauses, their ratios to the
// baseline's, and the longest pause of a 10 ms main-queue timer. A dead
// device's run misses its goal when its largest pause reaches a third of the
// dead device's time-out (exit status 1): a request waited for on the main
// queue would stop the pictures for a whole time-out.
//
// Run it on a quiet machine: every figure depends on nothing else running.
//
//   build/default/bench/UnansweringDeviceBench
#include <QApplication>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/log.h>
}

#include "cameras/CameraDrivers.h"
#include "platform/Dispatch.h"
#include "recorders/RecorderDrivers.h"
#include "recorders/ryx/RyxNVRDevice.h"
#include "tests/core/DeadDevices.h"
#include "tests/peers/BlackholeServer.h"
#include "tests/peers/FakeMakerRecorder.h"
#include "tests/support/EventLoop.h"
#include "tests/support/MainQueueTicker.h"
#include "tests/support/TemporaryDataFolder.h"
#include "tests/support/TestTiming.h"

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testsupport::waitUntil;

namespace {

constexpr auto kDeadTimeout = 4500ms;
constexpr auto kSetUpLimit = 60s;

// Keeps when each picture arrived.
class PictureClock : public core::ChannelDelegate {
 public:
  void didUpdateFrameOfChannel(const std::shared_ptr<core::Channel>& channel) override {
    if (!channel->currentFrame()) return;
    std::lock_guard lock(_mutex);
    _times.push_back(Clock::now());
  }
  // Forgets the pictures so far; the first pause runs from now to the next picture.
  void restart() {
    std::lock_guard lock(_mutex);
    _times.clear();
    _from = Clock::now();
  }
  size_t pictures() const {
    std::lock_guard lock(_mutex);
    return _times.size();
  }
  // The pauses between pictures since the last restart, in milliseconds, sorted.
  std::vector<double> pauses() const {
    std::lock_guard lock(_mutex);
    std::vector<double> result;
    auto previous = _from;
    for (const auto& time : _times) {
      result.push_back(std::chrono::duration<double, std::milli>(time - previous).count());
      previous = time;
    }
    std::sort(result.begin(), result.end());
    return result;
  }

 private:
  mutable std::mutex _mutex;
  Clock::time_point _from = Clock::now();
  std::vector<Clock::time_point> _times;
};

struct Figures {
  std::string name;
  size_t pictures = 0;
  double largest = 0, p99 = 0;  // ms
  long longestMainQueuePause = 0;
  double seconds = 0;
};

Figures measure(const std::string& name, PictureClock& clock, const std::function<bool()>& run) {
  clock.restart();
  auto ticker = std::make_unique<testsupport::MainQueueTicker>();
  const auto started = Clock::now();
  Figures figures;
  figures.name = name;
  if (!run()) {
    std::fprintf(stderr, "%s: did not finish\n", name.c_str());
    std::exit(2);
  }
  figures.seconds = std::chrono::duration<double>(Clock::now() - started).count();
  const auto pauses = clock.pauses();
  figures.pictures = pauses.size();
  if (!pauses.empty()) {
    figures.largest = pauses.back();
    figures.p99 = pauses[std::min(pauses.size() - 1, pauses.size() * 99 / 100)];
  }
  figures.longestMainQueuePause = long(ticker->longestPause().count());
  return figures;
}

}  // namespace

int main(int argc, char** argv) {
  av_log_set_level(AV_LOG_ERROR);
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
  platform::attachMainQueue();
  testsupport::TemporaryDataFolder dataFolder("UnansweringDeviceBench");
  dataFolder.SetUp();
  testsupport::TestTiming::Installed timing;
  testdead::setTimeouts(*timing, kDeadTimeout);
  timing->setDelay("recorder.reconnect", 50ms);
  timing->setDelay("HttpACSStreamSource.reconnect", 50ms);
  timing->setDelay("recorder.recordingModeCheck", 100s);
  recorders::registerDrivers();
  cameras::registerDrivers();

  testpeers::FakeMakerRecorder live(testpeers::MakerFamily::Axo);
  live.setLiveChannels({1});
  auto recorder =
      std::dynamic_pointer_cast<recorders::RyxNVRDevice>(testdead::make("RYX-Axo", live.hostPort()));
  auto clock = std::make_shared<PictureClock>();
  if (!recorder || !waitUntil([&] { return !recorder->channelList().empty(); }, kSetUpLimit)) {
    std::fprintf(stderr, "the recorder shows no channel\n");
    return 2;
  }
  recorder->channelList().front()->addViewer(clock);
  if (!waitUntil([&] { return clock->pictures() > 25; }, kSetUpLimit)) {
    std::fprintf(stderr, "the recorder shows no pictures\n");
    return 2;
  }

  std::vector<Figures> runs;
  for (const auto& dead : testdead::deadDevices()) {
    testpeers::BlackholeServer peer;
    runs.push_back(measure(dead.name, *clock, [&] {
      auto lists = std::make_shared<testdead::ListCounter>();
      auto device = testdead::make(dead.type, peer.hostPort());
      if (!device) return false;
      device->addStatusMonitor(lists);
      auto viewer = std::make_shared<PictureClock>();
      const bool timedOut = dead.engage(device, viewer, kSetUpLimit) &&
                            waitUntil([&] { return dead.timedOutTwice(device, *lists); }, 2 * kSetUpLimit);
      device->destroy();
      testsupport::drainMainQueue();
      return timedOut;
    }));
    peer.stop();
  }
  // The baseline: the recorder alone, as long as the longest dead device's run.
  double longest = 0;
  for (const auto& run : runs) longest = std::max(longest, run.seconds);
  runs.insert(
      runs.begin(), measure("Alone", *clock, [&] {
        const auto until = Clock::now() + std::chrono::duration<double>(longest);
        testsupport::spinFor(std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()));
        return true;
      }));
  recorder->channelList().front()->removeViewer(clock.get());
  recorder->destroy();
  testsupport::drainMainQueue();
  live.stop();

  const Figures& alone = runs.front();
  const double goal = std::chrono::duration<double, std::milli>(kDeadTimeout).count() / 3;
  bool missed = false;
  std::printf("%-16s %8s %8s %11s %11s %8s %8s %14s\n", "run", "seconds", "pictures", "largest ms", "p99 ms",
              "largest/", "p99/", "main queue ms");
  std::printf("%-16s %8s %8s %11s %11s %8s %8s %14s\n", "", "", "", "", "", "alone", "alone",
              "longest pause");
  for (const auto& run : runs) {
    std::printf("%-16s %8.1f %8zu %11.0f %11.0f %8.2f %8.2f %14ld%s\n", run.name.c_str(), run.seconds,
                run.pictures, run.largest, run.p99, alone.largest > 0 ? run.largest / alone.largest : 0.0,
                alone.p99 > 0 ? run.p99 / alone.p99 : 0.0, run.longestMainQueuePause,
                &run != &alone && run.largest >= goal ? "  (goal missed)" : "");
    if (&run != &alone && run.largest >= goal) missed = true;
  }
  std::printf("goal: the largest pause beside a dead device stays under %.0f ms (a third of its time-out)\n",
              goal);
  dataFolder.TearDown();
  return missed ? 1 : 0;
}
