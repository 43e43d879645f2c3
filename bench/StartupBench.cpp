// Start-up of the program with saved connections to fake cameras on 127.0.0.1:
// the time from launch (store restored, every device started, window shown) to
// the first picture in a tile of the connection list, and the lateness of a
// 10 ms timer on the GUI thread during that start-up (the GUI thread must stay
// free while the model starts on its own thread).
//
//   StartupBench                   runs 0, 1 and 32 connections, each in a process
//                                  of its own, and prints figures and ratios
//   StartupBench --connections N   one run; prints one RESULT line
//
// Baselines, measured in the same run: the first picture with 1 connection, and
// the timer's lateness with no connection at all.
#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

#include "cameras/CameraDrivers.h"
#include "core/StreamHandler.h"
#include "core/VECore.h"
#include "platform/Dispatch.h"
#include "platform/Folders.h"
#include "recorders/RecorderDrivers.h"
#include "tests/peers/FakeCamera.h"
#include "ui/grid/UIChannelScrollView.h"
#include "ui/grid/UIChannelView.h"
#include "ui/kit/Idiom.h"
#include "ui/list/UIMyTableViewCell.h"
#include "ui/list/VEMasterViewController.h"
#include "ui/settings/ModelQueue.h"
#include "ui/shell/VEAppDelegate.h"

namespace {

constexpr int kTimerMs = 10;

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const size_t index = std::min(values.size() - 1, size_t(p * double(values.size() - 1) + 0.5));
  return values[index];
}

bool anyPicture(ui::VEMasterViewController* list) {
  for (int row = 0; row < list->numberOfRows(); ++row) {
    for (auto* tile : list->cellAt(row)->scrollView()->channelViews())
      if (tile->ChannelView() && !tile->ChannelView()->image().isNull()) return true;
  }
  return false;
}

int runOnce(int argc, char** argv, int connections) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY"))
    qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  QApplication::setApplicationName("parvaneplus-bench");
  QTemporaryDir data;
  platform::setApplicationDataFolderForTesting(data.path().toStdString());
  core::DeviceSearch::setDefaultTargetForTesting({"127.0.0.1", 9, 9});
  ui::setIdiom(ui::Idiom::Phone);

  // The saved list, written before any driver exists (the devices keep their fields).
  std::vector<std::unique_ptr<testpeers::FakeCamera>> cameras;
  {
    core::VECore saved(data.path().toStdString());
    for (int i = 0; i < connections; ++i) {
      auto camera = std::make_unique<testpeers::FakeCamera>();
      testpeers::FakeCamera::Stream live;
      live.pictures = {testpeers::FakeCamera::jpeg(640, 360)};
      live.interval = std::chrono::milliseconds(100);
      camera->serve("/video/mjpg.cgi", live);
      const std::string name = "Camera " + std::to_string(i + 1);
      auto device = core::StreamHandler::sharedHandler().createDevice(
          core::DeviceConfig{{"type", "ZIC-2200"}, {"name", name}, {"host", camera->hostPort()}}, name);
      auto profile = std::make_shared<core::VEProfile>();
      profile->setName(name);
      profile->setItem(device);
      saved.Items().push_back(profile);
      cameras.push_back(std::move(camera));
    }
    if (!saved.save()) return 1;
  }

  platform::ModelThread model;
  model.start();
  recorders::registerDrivers();
  cameras::registerDrivers();

  std::vector<double> lateness;
  QElapsedTimer sinceTick;
  QTimer tick;
  tick.setTimerType(Qt::PreciseTimer);
  tick.setInterval(kTimerMs);
  QObject::connect(&tick, &QTimer::timeout, &app, [&] {
    lateness.push_back(std::max(0.0, double(sinceTick.nsecsElapsed()) / 1e6 - kTimerMs));
    sinceTick.restart();
  });
  QElapsedTimer clock;
  clock.start();
  sinceTick.start();
  tick.start();

  double firstPicture = -1;
  const std::string folder = data.path().toStdString();
  auto store = ui::onModelSync([folder] { return core::VECore::loadFrom(folder); });
  auto delegate = std::make_unique<ui::VEAppDelegate>(store);
  delegate->didFinishLaunching();
  delegate->window()->show();
  auto* list = delegate->masterViewController();
  QTimer watch;
  QObject::connect(&watch, &QTimer::timeout, &app, [&] {
    const double now = double(clock.nsecsElapsed()) / 1e6;
    if (firstPicture < 0 && connections > 0 && anyPicture(list)) firstPicture = now;
    // Start-up: until the first picture and two seconds more (three seconds without connections).
    const double end = connections == 0 ? 3000 : (firstPicture < 0 ? 60000 : firstPicture + 2000);
    if (now >= end) app.quit();
  });
  watch.start(5);
  app.exec();
  tick.stop();
  delegate->shutDown();
  delegate.reset();
  model.stop();
  std::printf(
      "RESULT connections=%d first_picture_ms=%.1f p99_lateness_ms=%.2f max_lateness_ms=%.2f ticks=%zu\n",
      connections, firstPicture, percentile(lateness, 0.99),
      lateness.empty() ? 0.0 : *std::max_element(lateness.begin(), lateness.end()), lateness.size());
  std::fflush(stdout);
  return firstPicture < 0 && connections > 0 ? 1 : 0;
}

struct Result {
  double firstPicture = -1, p99 = 0, max = 0;
};

Result runChild(const QString& program, int connections) {
  QProcess child;
  child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  child.start(program, {"--connections", QString::number(connections)});
  child.waitForFinished(180000);
  Result result;
  for (const QByteArray& line : child.readAllStandardOutput().split('\n')) {
    if (!line.startsWith("RESULT")) continue;
    std::sscanf(line.constData(),
                "RESULT connections=%*d first_picture_ms=%lf p99_lateness_ms=%lf max_lateness_ms=%lf",
                &result.firstPicture, &result.p99, &result.max);
    std::printf("%s\n", line.constData());
  }
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--connections") return runOnce(argc, argv, std::atoi(argv[2]));
  QCoreApplication app(argc, argv);
  const QString self = QCoreApplication::applicationFilePath();
  const Result none = runChild(self, 0);
  const Result one = runChild(self, 1);
  const Result full = runChild(self, 32);
  std::printf("first picture, 32 connections / 1 connection: %.2f (%.0f ms / %.0f ms)\n",
              one.firstPicture > 0 ? full.firstPicture / one.firstPicture : 0.0, full.firstPicture,
              one.firstPicture);
  std::printf("GUI timer p99 lateness, 32 connections / none: %.2f (%.2f ms / %.2f ms)\n",
              none.p99 > 0 ? full.p99 / none.p99 : 0.0, full.p99, none.p99);
  return 0;
}
