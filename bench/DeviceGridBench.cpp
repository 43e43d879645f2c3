// The device grid under load: a 4 by 4 grid of 16 tiles in an offscreen window
// of 1280x800, each channel fed 704x576 pictures at 25 per second by a thread
// of its own (stand-ins for the channels' decoding threads). Measured: the GUI
// thread's CPU time per painted picture, pictures painted versus delivered per
// tile, and the lateness of a 10 ms repeating GUI timer (p50, p99, max).
// Baseline, measured in the same run: the CPU time of scaling one such
// picture to a tile, which the GUI thread would pay per picture if it scaled.
//
// Run: build/default/bench/DeviceGridBench [seconds]
#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <thread>
#include <vector>

#include "tests/ui/grid/FakeGridDevice.h"
#include "ui/grid/ContentMode.h"
#include "ui/grid/UIChannelView.h"
#include "ui/grid/UIDeviceView.h"

namespace {

double threadCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, size_t(p * double(values.size())))];
}

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
  const double seconds = argc > 1 ? std::atof(argv[1]) : 10.0;
  constexpr int kTiles = 16, kRate = 25, kWidth = 704, kHeight = 576;

  auto device = testui::FakeGridDevice::make(kTiles);
  QWidget window;
  window.resize(1280, 800);
  auto* grid = new ui::UIDeviceView(&window);
  grid->setGeometry(0, 0, 1280, 800);
  grid->setPortraitFrameCount(QSizeF(4, 4));
  grid->setLandscapeFrameCount(QSizeF(4, 4));
  grid->setDevice(device);
  window.show();
  grid->focus();
  for (int i = 0; i < 50; ++i) app.processEvents();

  // Two pictures per channel, alternating (a decoder's buffer changes every frame).
  std::vector<std::array<platform::ImageRef, 2>> pictures;
  for (int c = 0; c < kTiles; ++c)
    pictures.push_back({testui::flatPicture(kWidth, kHeight, testui::channelColour(c)),
                        testui::flatPicture(kWidth, kHeight, testui::channelColour(c + 5))});

  // Baseline: scaling one picture to a tile, on this thread.
  const QSize tile = grid->channelViews()[0]->ChannelView()->size();
  double baseline = 0;
  {
    const int runs = 200;
    const double start = threadCpuSeconds();
    for (int i = 0; i < runs; ++i)
      (void)ui::scalePicture(pictures[0][i % 2], tile, ui::ContentMode::AspectFit);
    baseline = (threadCpuSeconds() - start) / runs;
  }

  std::atomic<bool> running{true};
  std::atomic<uint64_t> offered{0};
  std::vector<std::thread> feeders;
  for (int c = 0; c < kTiles; ++c) {
    feeders.emplace_back([&, c] {
      auto channel = device->channel(size_t(c));
      auto next = std::chrono::steady_clock::now();
      for (int i = 0; running.load(); ++i) {
        channel->showPicture(pictures[size_t(c)][size_t(i % 2)]);
        ++offered;
        next += std::chrono::microseconds(1000000 / kRate);
        std::this_thread::sleep_until(next);
      }
    });
  }

  // The GUI timer and its lateness.
  std::vector<double> lateness;
  QElapsedTimer clock;
  clock.start();
  qint64 expected = 10;
  QTimer timer;
  timer.setTimerType(Qt::PreciseTimer);
  QObject::connect(&timer, &QTimer::timeout, [&] {
    const qint64 now = clock.nsecsElapsed() / 1000;  // microseconds
    lateness.push_back(std::max<double>(0, double(now - expected * 1000)) / 1000.0);
    expected = now / 1000 + 10;
  });
  timer.start(10);

  uint64_t paintedBefore = 0, deliveredBefore = 0;
  for (auto* t : grid->channelViews()) {
    paintedBefore += t->ChannelView()->picturesPainted();
    deliveredBefore += t->ChannelView()->picturesDelivered();
  }
  const double cpuStart = threadCpuSeconds();
  QTimer::singleShot(int(seconds * 1000), &app, [&] { app.quit(); });
  app.exec();
  const double guiCpu = threadCpuSeconds() - cpuStart;
  running = false;
  for (auto& f : feeders) f.join();

  uint64_t painted = 0, delivered = 0, minPainted = UINT64_MAX, maxPainted = 0;
  for (auto* t : grid->channelViews()) {
    const uint64_t p = t->ChannelView()->picturesPainted();
    painted += p;
    delivered += t->ChannelView()->picturesDelivered();
    minPainted = std::min(minPainted, p);
    maxPainted = std::max(maxPainted, p);
  }
  painted -= paintedBefore;
  delivered -= deliveredBefore;
  const double perPicture = painted ? guiCpu / double(painted) : 0;
  std::printf("run %.1f s, 16 tiles of %dx%d at %d/s, window 1280x800, tile %dx%d\n", seconds, kWidth,
              kHeight, kRate, tile.width(), tile.height());
  std::printf("offered %llu (%.1f/s), delivered to views %llu (%.1f/s), painted %llu (%.1f/s)\n",
              (unsigned long long)offered.load(), double(offered.load()) / seconds,
              (unsigned long long)delivered, double(delivered) / seconds, (unsigned long long)painted,
              double(painted) / seconds);
  std::printf("painted / delivered %.3f; per tile painted %llu..%llu\n",
              delivered ? double(painted) / double(delivered) : 0, (unsigned long long)minPainted,
              (unsigned long long)maxPainted);
  std::printf("GUI thread CPU %.3f s (%.1f%% of a core), %.1f us per painted picture\n", guiCpu,
              100.0 * guiCpu / seconds, perPicture * 1e6);
  std::printf(
      "baseline: scaling one picture to a tile %.1f us; GUI CPU per painted picture / baseline = %.3f\n",
      baseline * 1e6, baseline > 0 ? perPicture / baseline : 0);
  std::printf("10 ms GUI timer lateness over %zu ticks: p50 %.2f ms, p99 %.2f ms, max %.2f ms\n",
              lateness.size(), percentile(lateness, 0.5), percentile(lateness, 0.99),
              percentile(lateness, 1.0));
  grid->destroy();
  return 0;
}
