// A maker recorder with 16 channels of 704x576 H.264 at 25 pictures per second
// each, watched on every channel: the fake recorder serves its live stream over
// loopback, the device made by the factory routes every frame to its channel,
// which decodes it and hands the picture to its viewer.
//
//   BareDecode   16 bare libavcodec + libswscale decoders (one thread each, RGBA
//                through a cached scaling context), fed the same pictures
//                round-robin as fast as they go: the floor of the work per picture
//   DeviceLive   the device over 10 seconds of the real-time stream
//
// After the runs it prints the CPU time per delivered picture of each (process
// CPU time, user and system, of every thread, the fake recorder's included), the
// ratio DeviceLive/BareDecode (the goal is at most 1.1), the CPU use of the live
// run in cores, the resident memory with 16 channels, the pictures offered and
// delivered per second over the window (a run that delivers less than 98% of
// what the recorder offered fails: a backlog in the socket buffers would
// otherwise pass as "all delivered" once the stream stops), the pictures
// dropped by the channels' decode queues, and the lateness of a 10 ms timer on
// the main queue during the window (p50, p99, max).
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <sys/resource.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
#include <libswscale/swscale.h>
}

#include "bench/BareDecoder.h"
#include "core/StreamHandler.h"
#include "platform/Dispatch.h"
#include "recorders/RecorderDrivers.h"
#include "recorders/ryx/ZorvelRecorders.h"
#include "tests/peers/FakeMakerRecorder.h"
#include "tests/support/EventLoop.h"
#include "tests/support/FixtureEncoder.h"

namespace {

using SteadyClock = std::chrono::steady_clock;
using testpeers::FakeMakerRecorder;
using testpeers::MakerStream;
using testpeers::MakerVideoCodec;

constexpr int kChannels = 16;
constexpr auto kLiveWindow = std::chrono::seconds(10);

std::vector<std::vector<uint8_t>> gPictures;
FakeMakerRecorder* gRecorder = nullptr;

struct Figures {
  double cpuPerPictureUs = 0;
  double cores = 0;
  double rssMiB = 0;
  uint64_t sent = 0, delivered = 0, dropped = 0;
  double offeredPerSecond = 0, deliveredPerSecond = 0;
  double timerP50Ms = 0, timerP99Ms = 0, timerMaxMs = 0;
};

// Lateness of a repeating 10 ms main-queue timer, in milliseconds.
class TimerProbe {
 public:
  void start() {
    _last = SteadyClock::now();
    _timer = platform::mainTimer(std::chrono::milliseconds(10), [this] {
      const auto now = SteadyClock::now();
      _lateMs.push_back(std::chrono::duration<double, std::milli>(now - _last).count() - 10.0);
      _last = now;
    });
  }
  void stop() {
    if (_timer) _timer->cancel();
  }
  double percentile(double p) {
    if (_lateMs.empty()) return 0;
    std::sort(_lateMs.begin(), _lateMs.end());
    return std::max(0.0, _lateMs[std::min(_lateMs.size() - 1, size_t(p * double(_lateMs.size())))]);
  }

 private:
  std::shared_ptr<platform::DispatchTask> _timer;
  SteadyClock::time_point _last;
  std::vector<double> _lateMs;
};
std::map<std::string, Figures> gFigures;

double cpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) * 1e-6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

double residentMiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  return 0;
}

void BareDecode(benchmark::State& state) {
  for (auto _ : state) {
    std::vector<std::unique_ptr<BareDecoder>> decoders;
    for (int i = 0; i < kChannels; ++i) decoders.push_back(std::make_unique<BareDecoder>(AV_CODEC_ID_H264));
    const double cpu0 = cpuSeconds();
    const auto t0 = SteadyClock::now();
    uint64_t pictures = 0;
    for (int round = 0; round < 5; ++round)
      for (const auto& picture : gPictures)
        for (auto& decoder : decoders) pictures += decoder->decode(picture) != nullptr;
    const double cpu = cpuSeconds() - cpu0;
    state.SetIterationTime(std::chrono::duration<double>(SteadyClock::now() - t0).count());
    auto& f = gFigures["BareDecode"];
    f.cpuPerPictureUs = cpu / double(std::max<uint64_t>(pictures, 1)) * 1e6;
    f.delivered = pictures;
    state.counters["cpu_us_per_picture"] = f.cpuPerPictureUs;
  }
}

class Viewer : public core::ChannelDelegate {
 public:
  void didUpdateFrameOfChannel(const std::shared_ptr<core::Channel>& channel) override {
    if (channel->currentFrame()) pictures.fetch_add(1, std::memory_order_relaxed);
  }
  std::atomic<uint64_t> pictures{0};
};

class ListMonitor : public core::DeviceDelegate {
 public:
  void channelListDidUpdatedFromDevice(const std::shared_ptr<core::Device>&) override { lists = true; }
  std::atomic<bool> lists{false};
};

void DeviceLive(benchmark::State& state) {
  for (auto _ : state) {
    std::vector<int> all;
    for (int n = 1; n <= kChannels; ++n) all.push_back(n);
    gRecorder->setLiveChannels(all);
    const uint64_t sent0 = gRecorder->framesSent(MakerStream::Live);
    auto monitor = std::make_shared<ListMonitor>();
    auto device =
        core::StreamHandler::sharedHandler().createDevice(core::DeviceConfig{{"type", "RYX-Bexo"},
                                                                             {"name", "Bench"},
                                                                             {"host", gRecorder->hostPort()},
                                                                             {"user", "admin"},
                                                                             {"pass", "1234"}});
    device->addStatusMonitor(monitor);
    if (!testsupport::waitUntil([&] { return monitor->lists.load(); }, std::chrono::milliseconds(30000))) {
      state.SkipWithError("no channel list");
      return;
    }
    std::vector<std::shared_ptr<Viewer>> viewers;
    int key = 0;
    for (const auto& channel : device->Channels()) {
      viewers.push_back(std::make_shared<Viewer>());
      channel->addViewer(viewers.back());
      channel->focus(&key);
    }
    auto delivered = [&] {
      uint64_t n = 0;
      for (const auto& v : viewers) n += v->pictures.load();
      return n;
    };
    // Every picture from the first (a key picture of every channel) on is counted.
    const uint64_t delivered0 = 0;
    testsupport::waitUntil([&] { return gRecorder->openStreams(MakerStream::Live) == 1; },
                           std::chrono::milliseconds(10000));
    testsupport::spinFor(std::chrono::milliseconds(1000));  // warm-up
    TimerProbe probe;
    probe.start();
    const double cpu0 = cpuSeconds();
    const uint64_t windowStart = delivered();
    const uint64_t offeredStart = gRecorder->framesSent(MakerStream::Live);
    const auto t0 = SteadyClock::now();
    testsupport::spinFor(kLiveWindow);
    const double wall = std::chrono::duration<double>(SteadyClock::now() - t0).count();
    const double cpu = cpuSeconds() - cpu0;
    const uint64_t windowPictures = delivered() - windowStart;
    const uint64_t windowOffered = gRecorder->framesSent(MakerStream::Live) - offeredStart;
    probe.stop();
    auto& f = gFigures["DeviceLive"];
    f.rssMiB = residentMiB();
    gRecorder->setLiveChannels({});
    const uint64_t sentTarget = gRecorder->framesSent(MakerStream::Live);
    testsupport::waitUntil([&] { return delivered() - delivered0 >= sentTarget - sent0; },
                           std::chrono::milliseconds(5000));
    testsupport::spinFor(std::chrono::milliseconds(200));
    f.sent = gRecorder->framesSent(MakerStream::Live) - sent0;
    f.delivered = delivered() - delivered0;
    f.cpuPerPictureUs = cpu / double(std::max<uint64_t>(windowPictures, 1)) * 1e6;
    f.cores = cpu / wall;
    f.offeredPerSecond = double(windowOffered) / wall;
    f.deliveredPerSecond = double(windowPictures) / wall;
    f.timerP50Ms = probe.percentile(0.5);
    f.timerP99Ms = probe.percentile(0.99);
    f.timerMaxMs = probe.percentile(1.0);
    for (const auto& channel : device->Channels()) f.dropped += channel->decodeCounters().dropped;
    state.SetIterationTime(wall);
    state.counters["cpu_us_per_picture"] = f.cpuPerPictureUs;
    state.counters["pictures_per_second"] = f.deliveredPerSecond;
    state.counters["offered_per_second"] = f.offeredPerSecond;
    if (f.deliveredPerSecond < 0.98 * f.offeredPerSecond)
      state.SkipWithError("fewer pictures delivered per second than offered");
    else if (f.delivered < f.sent)
      state.SkipWithError("pictures were dropped");
    device->destroy();
    testsupport::drainMainQueue();
  }
}

}  // namespace

int main(int argc, char** argv) {
  av_log_set_level(AV_LOG_ERROR);
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  recorders::registerDrivers();

  testsupport::FixtureOptions options;
  options.codec = testsupport::FixtureCodec::H264;
  options.width = 704;
  options.height = 576;
  options.frameCount = 50;
  options.gopLength = 25;
  options.dropSei = true;
  options.textured = true;
  for (const auto& frame : testsupport::encodeFixture(options)) gPictures.push_back(frame.bytes);

  FakeMakerRecorder recorder(testpeers::MakerFamily::Bexo);
  gRecorder = &recorder;
  for (int n = 1; n <= kChannels; ++n) recorder.setPictures(n, MakerVideoCodec::H264, gPictures);
  recorder.setFrameInterval(std::chrono::milliseconds(40));

  benchmark::RegisterBenchmark("BareDecode", BareDecode)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond)
      ->Iterations(1);
  benchmark::RegisterBenchmark("DeviceLive", DeviceLive)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond)
      ->Iterations(1);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  const auto& bare = gFigures["BareDecode"];
  const auto& live = gFigures["DeviceLive"];
  std::printf("\n%-12s %16s\n", "", "CPU us/picture");
  std::printf("%-12s %16.1f\n", "BareDecode", bare.cpuPerPictureUs);
  std::printf("%-12s %16.1f\n", "DeviceLive", live.cpuPerPictureUs);
  std::printf("ratio DeviceLive/BareDecode: %.3f (goal at most 1.1)\n",
              bare.cpuPerPictureUs > 0 ? live.cpuPerPictureUs / bare.cpuPerPictureUs : 0.0);
  std::printf(
      "16 channels live: CPU %.2f cores, resident memory %.0f MiB, pictures sent %llu, delivered %llu, "
      "dropped %llu\n",
      live.cores, live.rssMiB, static_cast<unsigned long long>(live.sent),
      static_cast<unsigned long long>(live.delivered), static_cast<unsigned long long>(live.dropped));
  std::printf("pictures per second: offered %.1f, delivered %.1f (%.3f)\n", live.offeredPerSecond,
              live.deliveredPerSecond,
              live.offeredPerSecond > 0 ? live.deliveredPerSecond / live.offeredPerSecond : 0.0);
  std::printf("10 ms main-queue timer lateness: p50 %.2f ms, p99 %.2f ms, max %.2f ms (goal p99 < 5 ms)\n",
              live.timerP50Ms, live.timerP99Ms, live.timerMaxMs);
  recorder.stop();
  return 0;
}
