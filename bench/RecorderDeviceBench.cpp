// Maker recorders of 16 channels of H.264 at 25 pictures per second each,
// watched on every channel: the fake recorders serve their live streams over
// loopback, the devices made by the factory route every frame to its channel,
// which decodes it on its decode queue and hands the picture to its viewer.
//
//   BareDecode/WxH        16 bare libavcodec + libswscale decoders (RGBA through
//                         a cached scaling context) on one thread, fed the same
//                         pictures round-robin as fast as they go: the floor of
//                         the work per picture, and the baseline of the ratios
//   DeviceLive/16ch/WxH   one recorder, all 16 channels, every picture must
//                         reach its viewer
//   DeviceLive/32ch/WxH   two recorders (overload on a small machine): the
//                         channels may drop to their next key frame, but the
//                         latency stays under a second and memory stays flat
//   Grid/Nch/WxH/CxR      what a user sees: each recorder's channels shown by a
//                         device grid of C by R tiles in an offscreen window of
//                         1280x800 (the real tiles: their pictures scaled for
//                         the tile and painted on the GUI thread); 16 channels
//                         in 4x4 tiles, one channel full screen (1x1), and 32
//                         channels in two such windows (overload). CPU per
//                         picture counts the pictures the tiles took.
//
// Each picture carries its number (FixtureOptions::markFrames); the recorder
// notes when the write of each frame begins, so each viewer callback gives one
// frame-to-viewer latency. The measured window runs the application's event
// loop as the program does (it sleeps until an event comes), so the figures
// hold no polling of the benchmark's own. After the runs it prints, per live
// run: the viewer's CPU time per delivered picture (process CPU time of every
// thread but the fake recorders', which stand for the devices on the network)
// and its ratio to the bare loop of the same size, the same with the
// recorders' threads, the share of each kind of thread (decoding, main, Qt's
// painting pool, the rest), the CPU use in cores, pictures offered and delivered per second over the window,
// the channels' drops (and how often a queue was emptied for its age), latency p50/p99/max, the lateness of a
// 10 ms main-queue timer (p50/p99/max), and the resident memory sampled every 250 ms through the window (min
// and max among them), after the heap is trimmed of what the setup freed.
//
// A 16-channel run fails when fewer than 98% of the pictures offered per second
// are delivered (a backlog in the socket buffers would otherwise pass as "all
// delivered" once the stream stops) or when pictures were dropped; an overload
// run fails when its latency p99 reaches a second or its memory grows in the
// second half of the window.
//
// Run on all cores, then on two:
//   build/default/bench/RecorderDeviceBench
//   taskset -c 0,1 build/default/bench/RecorderDeviceBench --benchmark_filter='704x576|BareDecode/1920|32ch'
// or every configuration in one go, each with its own bare loop and the
// machine's load before and after: bench/run_thread_benchmarks.sh
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QEventLoop>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>
#include <ctime>

extern "C" {
#include <libavutil/log.h>
}

#include "bench/BareDecoder.h"
#include "bench/FramePathBench.h"
#include "core/Channel.h"
#include "core/Device.h"
#include "core/StreamHandler.h"
#include "platform/Dispatch.h"
#include "recorders/RecorderDrivers.h"
#include "tests/peers/FakeMakerRecorder.h"
#include "tests/support/EventLoop.h"
#include "tests/support/FixtureEncoder.h"
#include "ui/grid/UIChannelScrollView.h"
#include "ui/grid/UIChannelView.h"
#include "ui/grid/UIDeviceView.h"

namespace {

using SteadyClock = std::chrono::steady_clock;
using testpeers::FakeMakerRecorder;
using testpeers::MakerStream;
using testpeers::MakerVideoCodec;

constexpr int kChannelsPerRecorder = 16;
// Pictures of the cycle each channel sends: 4 seconds at 25 per second, so a
// picture's number tells its frame for any latency below that.
using bench::kCyclePictures;
using bench::sizeText;

// CPU time of the process's threads so far, in seconds, by kind of thread.
struct ThreadCpu {
  double main = 0, decoding = 0, qtPool = 0, recorders = 0, other = 0;
  ThreadCpu operator-(const ThreadCpu& o) const {
    return {main - o.main, decoding - o.decoding, qtPool - o.qtPool, recorders - o.recorders,
            other - o.other};
  }
};

// From the scheduler's account of each thread (nanosecond resolution); a thread
// that ended meanwhile is no longer counted.
ThreadCpu threadCpu() {
  ThreadCpu cpu;
  const std::string self = std::to_string(::getpid());
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task", error)) {
    std::string name;
    std::getline(std::ifstream(entry.path() / "comm"), name);
    double seconds = 0;
    std::ifstream sched(entry.path() / "sched");
    for (std::string line; std::getline(sched, line);)
      if (line.rfind("se.sum_exec_runtime", 0) == 0)
        seconds = std::stod(line.substr(line.find(':') + 1)) * 1e-3;
    if (entry.path().filename() == self)
      cpu.main += seconds;
    else if (name == "decode")
      cpu.decoding += seconds;
    else if (name == "Thread (pooled)")
      cpu.qtPool += seconds;
    else if (name == FakeMakerRecorder::kThreadName)
      cpu.recorders += seconds;
    else
      cpu.other += seconds;
  }
  return cpu;
}

// Runs the event loop for `duration` as the application does: it sleeps until
// an event comes.
void runEventLoopFor(std::chrono::milliseconds duration) {
  QEventLoop loop;
  QTimer::singleShot(duration, &loop, &QEventLoop::quit);
  loop.exec();
}

struct Figures {
  double cpuPerPictureUs = 0;  // the viewer's: every thread but the fake recorders'
  double withRecordersPerPictureUs = 0;
  ThreadCpu perPictureUs;  // by kind of thread
  double cores = 0;
  uint64_t sent = 0, delivered = 0, dropped = 0, agedOut = 0, broken = 0;
  double offeredPerSecond = 0, deliveredPerSecond = 0;
  double latencyP50Ms = 0, latencyP99Ms = 0, latencyMaxMs = 0;
  double timerP50Ms = 0, timerP99Ms = 0, timerMaxMs = 0;
  double rssFirstMiB = 0, rssFirstHalfMaxMiB = 0, rssSecondHalfMaxMiB = 0, rssLastMiB = 0;
  double rssMinMiB = 0, rssMaxMiB = 0;
  double offMainCpuPerPictureUs = 0;  // the same without the main thread's share
  uint64_t painted = 0;               // grid runs: pictures painted by the tiles in the window
  double goal = 1.1;                  // the most CPU per picture may be, as a ratio to the bare loop
};
bench::FigureBook<Figures> gFigures;

Figures& figuresOf(const std::string& name) {
  return gFigures.of(name);
}

double percentileOf(std::vector<double>& values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, size_t(p * double(values.size())))];
}

const std::vector<std::vector<uint8_t>>& picturesOf(int width, int height) {
  return bench::cycleOf(width, height);
}

// Lateness of a repeating 10 ms main-queue timer, in milliseconds.
class TimerProbe {
 public:
  void start() {
    _last = SteadyClock::now();
    _timer = platform::mainTimer(std::chrono::milliseconds(10), [this] {
      const auto now = SteadyClock::now();
      _lateMs.push_back(std::max(0.0, std::chrono::duration<double, std::milli>(now - _last).count() - 10.0));
      _last = now;
    });
  }
  void stop() {
    if (_timer) _timer->cancel();
  }
  double percentile(double p) { return percentileOf(_lateMs, p); }

 private:
  std::shared_ptr<platform::DispatchTask> _timer;
  SteadyClock::time_point _last;
  std::vector<double> _lateMs;
};

double cpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) * 1e-6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// CPU time of the calling thread (here the main thread: sockets, the model's
// main queue and, in the grid runs, the GUI's painting).
double threadCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

double residentMiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  return 0;
}

// Samples the resident memory every 250 ms on a thread of its own until stopped.
class MemorySampler {
 public:
  MemorySampler()
      : _thread([this] {
          std::unique_lock lock(_mutex);
          do {
            _samples.push_back(residentMiB());
          } while (!_stop.wait_for(lock, std::chrono::milliseconds(250), [this] { return _stopping; }));
        }) {}
  ~MemorySampler() { stop(); }
  std::vector<double> stop() {
    {
      std::lock_guard lock(_mutex);
      _stopping = true;
    }
    _stop.notify_all();
    if (_thread.joinable()) _thread.join();
    return _samples;
  }

 private:
  std::mutex _mutex;
  std::condition_variable _stop;
  bool _stopping = false;
  std::vector<double> _samples;
  std::thread _thread;
};

// When the write of each channel's pictures last began, by picture number.
class SendBook {
 public:
  explicit SendBook(int channels) : _times(size_t(channels)) {}
  void noteSent(int channel, size_t picture) {
    _times[size_t(channel)][picture % kCyclePictures].store(SteadyClock::now().time_since_epoch().count(),
                                                            std::memory_order_release);
  }
  SteadyClock::time_point sentAt(int channel, int picture) const {
    return SteadyClock::time_point(
        SteadyClock::duration(_times[size_t(channel)][size_t(picture)].load(std::memory_order_acquire)));
  }

 private:
  std::vector<std::array<std::atomic<SteadyClock::rep>, kCyclePictures>> _times;
};

// One channel's viewer: counts pictures and, while measuring, the latency of each.
class Viewer : public core::ChannelDelegate {
 public:
  Viewer(int index, const SendBook& book, const std::atomic<bool>& measuring)
      : _index(index), _book(book), _measuring(measuring) {}
  void didUpdateFrameOfChannel(const std::shared_ptr<core::Channel>& channel) override {
    const auto picture = channel->currentFrame();
    if (!picture) return;
    const auto now = SteadyClock::now();
    pictures.fetch_add(1, std::memory_order_relaxed);
    if (!_measuring.load(std::memory_order_relaxed)) return;
    const int mark = testsupport::frameMarkOf(picture->pixels(), picture->bytesPerRow(), picture->width(),
                                              picture->height());
    std::lock_guard lock(_mutex);
    if (mark < 0 || mark >= kCyclePictures) {
      ++_broken;
      return;
    }
    _latencyMs.push_back(std::chrono::duration<double, std::milli>(now - _book.sentAt(_index, mark)).count());
  }
  void collect(std::vector<double>& latencies, uint64_t& broken) {
    std::lock_guard lock(_mutex);
    latencies.insert(latencies.end(), _latencyMs.begin(), _latencyMs.end());
    broken += _broken;
  }
  std::atomic<uint64_t> pictures{0};

 private:
  const int _index;
  const SendBook& _book;
  const std::atomic<bool>& _measuring;
  std::mutex _mutex;
  std::vector<double> _latencyMs;
  uint64_t _broken = 0;
};

class ListMonitor : public core::DeviceDelegate {
 public:
  void channelListDidUpdatedFromDevice(const std::shared_ptr<core::Device>&) override { lists = true; }
  std::atomic<bool> lists{false};
};

void BareDecode(benchmark::State& state, int width, int height) {
  const auto& pictures = picturesOf(width, height);
  for (auto _ : state) {
    std::vector<std::unique_ptr<BareDecoder>> decoders;
    for (int i = 0; i < kChannelsPerRecorder; ++i)
      decoders.push_back(std::make_unique<BareDecoder>(AV_CODEC_ID_H264));
    const double cpu0 = cpuSeconds();
    const auto t0 = SteadyClock::now();
    uint64_t decoded = 0;
    for (const auto& picture : pictures)
      for (auto& decoder : decoders) decoded += decoder->decode(picture) != nullptr;
    const double cpu = cpuSeconds() - cpu0;
    state.SetIterationTime(std::chrono::duration<double>(SteadyClock::now() - t0).count());
    auto& f = figuresOf("BareDecode/" + sizeText(width, height));
    f.cpuPerPictureUs = cpu / double(std::max<uint64_t>(decoded, 1)) * 1e6;
    f.delivered = decoded;
    state.counters["cpu_us_per_picture"] = f.cpuPerPictureUs;
  }
}

// The window a recorder's channels are shown in: a device grid of side by side
// tiles filling 1280x800.
struct GridWindow {
  GridWindow(const std::shared_ptr<core::Device>& device, int side) {
    window.resize(1280, 800);
    grid = new ui::UIDeviceView(&window);
    grid->setGeometry(0, 0, 1280, 800);
    grid->setPortraitFrameCount(QSizeF(side, side));
    grid->setLandscapeFrameCount(QSizeF(side, side));
    grid->setDevice(device);
    window.show();
    grid->focus();
  }
  ~GridWindow() { grid->destroy(); }
  uint64_t delivered() const {
    uint64_t n = 0;
    for (auto* tile : grid->channelViews()) n += tile->ChannelView()->picturesDelivered();
    return n;
  }
  uint64_t painted() const {
    uint64_t n = 0;
    for (auto* tile : grid->channelViews()) n += tile->ChannelView()->picturesPainted();
    return n;
  }
  QWidget window;
  ui::UIDeviceView* grid = nullptr;
};

// `gridSide` 0: every live channel has a bench viewer (latency measured);
// otherwise each recorder's channels are shown in a grid window of that many
// tiles a side.
void DeviceLive(benchmark::State& state, int channels, int width, int height, bool overload, int gridSide) {
  // One copy of the pictures for every channel of the fake recorders.
  const auto shared = std::make_shared<const std::vector<std::vector<uint8_t>>>(picturesOf(width, height));
  const auto window = overload ? std::chrono::seconds(20) : std::chrono::seconds(10);
  for (auto _ : state) {
    const int recorderCount = (channels + kChannelsPerRecorder - 1) / kChannelsPerRecorder;
    SendBook book(recorderCount * kChannelsPerRecorder);
    std::atomic<bool> measuring{false};
    std::vector<std::unique_ptr<FakeMakerRecorder>> recorders;
    std::vector<std::shared_ptr<core::Device>> devices;
    std::vector<std::shared_ptr<Viewer>> viewers;
    std::vector<std::unique_ptr<GridWindow>> windows;
    auto sent = [&] {
      uint64_t n = 0;
      for (const auto& recorder : recorders) n += recorder->framesSent(MakerStream::Live);
      return n;
    };
    auto delivered = [&] {
      uint64_t n = 0;
      for (const auto& v : viewers) n += v->pictures.load();
      for (const auto& w : windows) n += w->delivered();
      return n;
    };
    auto stopStreams = [&] {
      for (const auto& recorder : recorders) recorder->setLiveChannels({});
    };

    for (int r = 0; r < recorderCount; ++r) {
      auto recorder = std::make_unique<FakeMakerRecorder>(testpeers::MakerFamily::Bexo);
      for (int n = 1; n <= kChannelsPerRecorder; ++n)
        recorder->setSharedPictures(n, MakerVideoCodec::H264, shared);
      recorder->setFrameInterval(std::chrono::milliseconds(40));
      std::vector<int> live;
      for (int n = 1; n <= std::min(kChannelsPerRecorder, channels - r * kChannelsPerRecorder); ++n)
        live.push_back(n);
      recorder->setLiveChannels(live);
      recorder->setLiveFrameObserver([&book, r](int channel, size_t picture) {
        book.noteSent(r * kChannelsPerRecorder + channel - 1, picture);
      });
      auto monitor = std::make_shared<ListMonitor>();
      auto device = core::StreamHandler::sharedHandler().createDevice(
          core::DeviceConfig{{"type", "RYX-Bexo"},
                             {"name", "Bench " + std::to_string(r + 1)},
                             {"host", recorder->hostPort()},
                             {"user", FakeMakerRecorder::kDefaultUser},
                             {"pass", FakeMakerRecorder::kDefaultPassword}});
      recorders.push_back(std::move(recorder));
      devices.push_back(device);
      device->addStatusMonitor(monitor);
      if (!testsupport::waitUntil([&] { return monitor->lists.load(); }, std::chrono::milliseconds(30000))) {
        state.SkipWithError("no channel list");
        break;
      }
      if (gridSide > 0) {
        windows.push_back(std::make_unique<GridWindow>(device, gridSide));
        continue;
      }
      int key = 0;
      const auto list = device->Channels();
      for (size_t n = 0; n < list.size() && n < live.size(); ++n) {
        viewers.push_back(std::make_shared<Viewer>(r * kChannelsPerRecorder + int(n), book, measuring));
        list[n]->addViewer(viewers.back());
        list[n]->focus(&key);
      }
    }
    if (state.error_occurred()) {
      stopStreams();
      windows.clear();
      for (const auto& device : devices) device->destroy();
      testsupport::drainMainQueue();
      continue;
    }
    testsupport::waitUntil(
        [&] {
          for (const auto& recorder : recorders)
            if (recorder->openStreams(MakerStream::Live) != 1) return false;
          return true;
        },
        std::chrono::milliseconds(10000));
    testsupport::spinFor(std::chrono::milliseconds(1000));  // warm-up

    // What the setup freed (the fixture encoder, an earlier run) goes back to
    // the system, so the samples show what the live channels hold.
    malloc_trim(0);
    TimerProbe probe;
    probe.start();
    MemorySampler memory;
    measuring = true;
    const double cpu0 = cpuSeconds();
    const double mainCpu0 = threadCpuSeconds();
    const ThreadCpu threads0 = threadCpu();
    const uint64_t windowStart = delivered();
    const uint64_t offeredStart = sent();
    uint64_t paintedStart = 0;
    for (const auto& w : windows) paintedStart += w->painted();
    const auto t0 = SteadyClock::now();
    runEventLoopFor(window);
    const double wall = std::chrono::duration<double>(SteadyClock::now() - t0).count();
    const double wholeCpu = cpuSeconds() - cpu0;
    const double mainCpu = threadCpuSeconds() - mainCpu0;
    const ThreadCpu threads = threadCpu() - threads0;
    const double cpu = wholeCpu - threads.recorders;
    const uint64_t windowPictures = delivered() - windowStart;
    const uint64_t windowOffered = sent() - offeredStart;
    uint64_t windowPainted = 0;
    for (const auto& w : windows) windowPainted += w->painted();
    windowPainted -= paintedStart;
    measuring = false;
    const std::vector<double> rss = memory.stop();
    probe.stop();

    const std::string tiles = std::to_string(gridSide) + "x" + std::to_string(gridSide);
    auto& f = figuresOf(
        gridSide > 0 ? "Grid/" + std::to_string(channels) + "ch/" + sizeText(width, height) + "/" + tiles
                     : "DeviceLive/" + std::to_string(channels) + "ch/" + sizeText(width, height));
    f.painted = windowPainted;
    // Tiles a fraction of the picture's size need less than the bare full-size
    // loop; a full-screen channel needs what it does.
    if (gridSide > 1) f.goal = 0.9;
    if (gridSide == 1) f.goal = 1.05;
    stopStreams();
    const uint64_t sentTarget = sent();
    testsupport::waitUntil([&] { return delivered() >= sentTarget; }, std::chrono::milliseconds(5000));
    testsupport::spinFor(std::chrono::milliseconds(200));
    f.sent = sent();
    f.delivered = delivered();
    const double perPicture = 1e6 / double(std::max<uint64_t>(windowPictures, 1));
    f.cpuPerPictureUs = cpu * perPicture;
    f.withRecordersPerPictureUs = wholeCpu * perPicture;
    f.perPictureUs = {threads.main * perPicture, threads.decoding * perPicture, threads.qtPool * perPicture,
                      threads.recorders * perPicture, threads.other * perPicture};
    f.cores = cpu / wall;
    f.offMainCpuPerPictureUs = (cpu - mainCpu) * perPicture;
    f.offeredPerSecond = double(windowOffered) / wall;
    f.deliveredPerSecond = double(windowPictures) / wall;
    std::vector<double> latencies;
    for (const auto& v : viewers) v->collect(latencies, f.broken);
    f.latencyP50Ms = percentileOf(latencies, 0.5);
    f.latencyP99Ms = percentileOf(latencies, 0.99);
    f.latencyMaxMs = percentileOf(latencies, 1.0);
    f.timerP50Ms = probe.percentile(0.5);
    f.timerP99Ms = probe.percentile(0.99);
    f.timerMaxMs = probe.percentile(1.0);
    if (!rss.empty()) {
      const size_t half = rss.size() / 2;
      f.rssFirstMiB = rss.front();
      f.rssLastMiB = rss.back();
      f.rssFirstHalfMaxMiB = *std::max_element(rss.begin(), rss.begin() + std::max<size_t>(half, 1));
      f.rssSecondHalfMaxMiB = *std::max_element(rss.begin() + half, rss.end());
      f.rssMinMiB = *std::min_element(rss.begin(), rss.end());
      f.rssMaxMiB = *std::max_element(rss.begin(), rss.end());
    }
    for (const auto& device : devices)
      for (const auto& channel : device->Channels()) {
        const auto counters = channel->decodeCounters();
        f.dropped += counters.dropped;
        f.agedOut += counters.agedOut;
      }
    state.SetIterationTime(wall);
    state.counters["cpu_us_per_picture"] = f.cpuPerPictureUs;
    state.counters["pictures_per_second"] = f.deliveredPerSecond;
    state.counters["offered_per_second"] = f.offeredPerSecond;
    state.counters["latency_p99_ms"] = f.latencyP99Ms;
    if (overload) {
      if (f.latencyP99Ms >= 1000) state.SkipWithError("latency p99 reached a second");
      // Growth beyond a tenth (and a few pictures' worth) is a backlog building up.
      else if (f.rssSecondHalfMaxMiB > f.rssFirstHalfMaxMiB * 1.1 + 16)
        state.SkipWithError("memory grew through the run");
    } else if (f.deliveredPerSecond < 0.98 * f.offeredPerSecond) {
      state.SkipWithError("fewer pictures delivered per second than offered");
    } else if (f.delivered < f.sent) {
      state.SkipWithError("pictures were dropped");
    }
    windows.clear();
    for (const auto& device : devices) device->destroy();
    testsupport::drainMainQueue();
    for (const auto& recorder : recorders) recorder->stop();
  }
}

void registerRuns() {
  struct Run {
    int channels, width, height;
    bool overload;
    int gridSide;
  };
  const Run sizes[] = {{16, 704, 576, false, 0}, {16, 1920, 1080, false, 0}, {32, 1920, 1080, true, 0},
                       {16, 704, 576, false, 4}, {1, 704, 576, false, 1},    {32, 1920, 1080, true, 4},
                       {1, 1920, 1080, false, 1}};
  std::vector<std::pair<int, int>> bare;
  for (const auto& run : sizes) {
    if (std::find(bare.begin(), bare.end(), std::make_pair(run.width, run.height)) == bare.end()) {
      bare.emplace_back(run.width, run.height);
      benchmark::RegisterBenchmark(("BareDecode/" + sizeText(run.width, run.height)).c_str(), BareDecode,
                                   run.width, run.height)
          ->UseManualTime()
          ->Unit(benchmark::kMillisecond)
          ->Iterations(1);
    }
    std::string name = (run.gridSide > 0 ? "Grid/" : "DeviceLive/") + std::to_string(run.channels) + "ch/" +
                       sizeText(run.width, run.height);
    if (run.gridSide > 0) name += "/" + std::to_string(run.gridSide) + "x" + std::to_string(run.gridSide);
    benchmark::RegisterBenchmark(name.c_str(), DeviceLive, run.channels, run.width, run.height, run.overload,
                                 run.gridSide)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1);
  }
}

void printFigures() {
  std::printf("\nCPU per picture: bare loop and live runs\n");
  for (const auto& name : gFigures.order()) {
    const auto& f = *gFigures.find(name);
    if (name.rfind("BareDecode/", 0) == 0) {
      std::printf("%-24s CPU %.1f us/picture over %llu pictures\n", name.c_str(), f.cpuPerPictureUs,
                  static_cast<unsigned long long>(f.delivered));
      continue;
    }
    const size_t sizeStart = name.find('/', name.find('/') + 1) + 1;
    const std::string size = name.substr(sizeStart, name.find('/', sizeStart) - sizeStart);
    const Figures* bare = gFigures.find("BareDecode/" + size);
    std::printf("%-24s CPU %.1f us/picture", name.c_str(), f.cpuPerPictureUs);
    if (bare && bare->cpuPerPictureUs > 0)
      std::printf(" = %.3f x the bare loop (goal at most %.2f)", f.cpuPerPictureUs / bare->cpuPerPictureUs,
                  f.goal);
    std::printf("; %.2f cores\n", f.cores);
    if (bare && bare->cpuPerPictureUs > 0) {
      const double base = bare->cpuPerPictureUs;
      std::printf("%24s with the fake recorders' threads: %.1f us/picture = %.3f x\n", "",
                  f.withRecordersPerPictureUs, f.withRecordersPerPictureUs / base);
      std::printf("%24s without the main thread (sockets, main queue, painting): %.1f us/picture = %.3f x\n",
                  "", f.offMainCpuPerPictureUs, f.offMainCpuPerPictureUs / base);
      const auto& t = f.perPictureUs;
      std::printf(
          "%24s by thread, us/picture (x the bare loop): decoding %.1f (%.3f), main %.1f (%.3f), "
          "Qt painting pool %.1f (%.3f), other %.1f (%.3f), fake recorders %.1f\n",
          "", t.decoding, t.decoding / base, t.main, t.main / base, t.qtPool, t.qtPool / base, t.other,
          t.other / base, t.recorders);
    }
    std::printf(
        "%24s pictures per second: offered %.1f, delivered %.1f (%.3f); sent %llu, delivered %llu, "
        "dropped %llu (queues emptied for age %llu times), broken %llu\n",
        "", f.offeredPerSecond, f.deliveredPerSecond,
        f.offeredPerSecond > 0 ? f.deliveredPerSecond / f.offeredPerSecond : 0.0,
        static_cast<unsigned long long>(f.sent), static_cast<unsigned long long>(f.delivered),
        static_cast<unsigned long long>(f.dropped), static_cast<unsigned long long>(f.agedOut),
        static_cast<unsigned long long>(f.broken));
    if (name.rfind("Grid/", 0) == 0)
      std::printf("%24s pictures painted by the tiles: %llu\n", "",
                  static_cast<unsigned long long>(f.painted));
    std::printf("%24s frame-to-viewer latency: p50 %.1f ms, p99 %.1f ms, max %.1f ms\n", "", f.latencyP50Ms,
                f.latencyP99Ms, f.latencyMaxMs);
    std::printf("%24s 10 ms main-queue timer lateness: p50 %.2f ms, p99 %.2f ms, max %.2f ms\n", "",
                f.timerP50Ms, f.timerP99Ms, f.timerMaxMs);
    std::printf(
        "%24s resident memory: min %.0f MiB, max %.0f MiB; first %.0f MiB, first-half max %.0f MiB, "
        "second-half max %.0f MiB, last %.0f MiB\n",
        "", f.rssMinMiB, f.rssMaxMiB, f.rssFirstMiB, f.rssFirstHalfMaxMiB, f.rssSecondHalfMaxMiB,
        f.rssLastMiB);
  }
}

}  // namespace

int main(int argc, char** argv) {
  return bench::runBenchmarks(
      argc, argv,
      [] {
        recorders::registerDrivers();
        registerRuns();
      },
      printFigures);
}
