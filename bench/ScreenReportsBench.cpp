// The GUI thread's work for a burst of store changes told by the model's own
// thread as fast as it can, with screens open that show the store:
//
//   Summaries   5,000 changes, 10 summary screens (two by two, every channel)
//   Lists      10,000 changes, 10 connection lists (a row per connection)
//
// Each case is measured twice, in the GUI thread's CPU time:
//   per change  the GUI thread takes every change, one after the other, as it
//               did when each report was a task of its own (the baseline: the
//               screens' reload per change, called on the GUI thread; timed
//               over the first 100 changes and scaled to all of them)
//   merged      the model's thread tells the changes while the GUI thread
//               runs its loop; the screens take them through their relays
//               until the last change has been shown
// and the ratio merged / per change is printed. The store holds four cameras
// of one channel each; every screen is shown in a window of its own.
//
// Run: build/default/bench/ScreenReportsBench [scale]   (scale 1 = the counts above)
#include <QApplication>
#include <QDir>
#include <QTest>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/VECore.h"
#include "platform/Dispatch.h"
#include "tests/ui/ViewerFakes.h"
#include "ui/kit/GuiThread.h"
#include "ui/kit/Idiom.h"
#include "ui/kit/NavigationStack.h"
#include "ui/list/VEMasterViewController.h"
#include "ui/viewer/VEIntroViewController.h"

namespace {

double threadCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

// Turns the GUI thread's loop until every task handed to it so far has run.
void settle(QApplication& app) {
  bool done = false;
  ui::onGuiThread([&] { done = true; });
  while (!done || ui::guiTasksWaiting() > 0) app.processEvents(QEventLoop::WaitForMoreEvents, 10);
}

// The GUI thread's CPU seconds until the model's thread has told `changes`
// changes and the GUI thread has taken every report they caused.
double mergedFlood(QApplication& app, const std::shared_ptr<core::VECore>& store, int changes) {
  settle(app);
  std::atomic<bool> shown{false};
  const double start = threadCpuSeconds();
  platform::mainQueue().async([store, changes, &shown] {
    for (int i = 0; i < changes; ++i) store->notifyItemChanged();
    // Behind every report the changes handed to the GUI thread.
    ui::onGuiThread([&shown] { shown = true; });
  });
  while (!shown) app.processEvents(QEventLoop::WaitForMoreEvents, 10);
  return threadCpuSeconds() - start;
}

// The baseline's rounds: a reload costs the same each time, so the first ones
// stand for all (a summary's reload takes milliseconds).
constexpr int kBaselineRounds = 100;

template <class Screen, class Reload>
double perChange(QApplication& app, const std::vector<Screen*>& screens, int changes, Reload reload) {
  settle(app);
  const int rounds = std::min(changes, kBaselineRounds);
  const double start = threadCpuSeconds();
  for (int i = 0; i < rounds; ++i)
    for (auto* screen : screens) reload(*screen);
  const double seconds = threadCpuSeconds() - start;
  settle(app);
  return rounds > 0 ? seconds * changes / rounds : 0.0;
}

void print(const char* name, int changes, int screens, double baseline, double merged) {
  std::printf("%-10s %6d changes, %2d screens: per change %7.3f s GUI CPU, merged %7.3f s, ratio %.4f\n",
              name, changes, screens, baseline, merged, baseline > 0 ? merged / baseline : 0.0);
}

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
  const double scale = argc > 1 ? std::atof(argv[1]) : 1.0;
  const int summaryChanges = int(5000 * scale), listChanges = int(10000 * scale);
  constexpr int kScreens = 10;
  ui::setIdiom(ui::Idiom::Tablet);

  platform::ModelThread model;
  if (!model.start()) return 1;

  std::vector<std::unique_ptr<testui::FakeCamera>> cameras;
  for (int i = 0; i < 4; ++i) {
    cameras.push_back(
        std::make_unique<testui::FakeCamera>(std::set<std::string>{}, "Camera " + std::to_string(i)));
    cameras.back()->device->setName("Camera " + std::to_string(i));
    cameras.back()->device->setHostString("10.0.0." + std::to_string(i + 1));
  }
  auto store = std::make_shared<core::VECore>(QDir::tempPath().toStdString());
  platform::mainSync([&] {
    for (const auto& camera : cameras) {
      auto profile = std::make_shared<core::VEProfile>();
      profile->setItem(camera->device);
      store->Items().push_back(profile);
    }
    store->notifyItemChanged();
  });

  std::vector<QWidget*> windows;
  auto show = [&](ui::Screen* root) {
    auto* stack = new ui::NavigationStack(root);
    stack->resize(800, 600);
    stack->show();
    (void)QTest::qWaitForWindowExposed(stack);
    windows.push_back(stack);
  };

  {
    std::vector<ui::VEIntroViewController*> summaries;
    for (int i = 0; i < kScreens; ++i) {
      summaries.push_back(new ui::VEIntroViewController(store));
      show(summaries.back());
    }
    const double baseline =
        perChange(app, summaries, summaryChanges, [](ui::VEIntroViewController& s) { s.itemDidChanged(); });
    const double merged = mergedFlood(app, store, summaryChanges);
    print("Summaries", summaryChanges, kScreens, baseline, merged);
    for (auto* window : windows) delete window;
    windows.clear();
  }
  {
    std::vector<ui::VEMasterViewController*> lists;
    for (int i = 0; i < kScreens; ++i) {
      lists.push_back(new ui::VEMasterViewController(store));
      show(lists.back());
    }
    const double baseline =
        perChange(app, lists, listChanges, [](ui::VEMasterViewController& l) { l.reloadData(); });
    const double merged = mergedFlood(app, store, listChanges);
    print("Lists", listChanges, kScreens, baseline, merged);
    for (auto* window : windows) delete window;
    windows.clear();
  }
  settle(app);
  model.stop();
  return 0;
}
