// The hand-overs between the GUI thread and the model's own thread, as the
// program runs them: screens made and deleted on the GUI thread while the
// model's thread tells the store's delegates of changes and the devices
// report to their screens. No report reaches a screen that is gone.
#include <gtest/gtest.h>

#include <QTest>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "core/VECore.h"
#include "platform/Dispatch.h"
#include "tests/support/EventLoop.h"
#include "tests/support/MainQueuePlacement.h"
#include "tests/support/ShownStack.h"
#include "tests/ui/ViewerFakes.h"
#include "ui/kit/Idiom.h"
#include "ui/kit/NavigationStack.h"
#include "ui/kit/Screen.h"
#include "ui/viewer/VEDetailViewController.h"
#include "ui/viewer/VEIntroViewController.h"

TESTSUPPORT_MODEL_ON_ITS_OWN_THREAD();

using namespace std::chrono_literals;
using testsupport::drainMainQueue;
using testsupport::onModel;
using testsupport::spinFor;
using testsupport::waitUntil;
using testui::FakeCamera;
using testui::FakeMakerRecorder;

namespace {

// Generous, for a loaded machine: what waits for the GUI thread is at most one
// report of each kind per screen, however busy the model thread.
constexpr auto kWait = 30000ms;

// Runs `step` on the model's thread every millisecond (each run schedules the
// next) until it is stopped; stopping waits for the run under way.
class ModelLoop {
 public:
  explicit ModelLoop(std::function<void()> step) : _state(std::make_shared<State>()) {
    _state->step = std::move(step);
    post(_state);
  }
  ~ModelLoop() { stop(); }
  void stop() {
    _state->running = false;
    onModel([] {});
  }
  int runs() const { return _state->runs.load(); }

 private:
  struct State {
    std::function<void()> step;
    std::atomic<bool> running{true};
    std::atomic<int> runs{0};
  };
  static void post(const std::shared_ptr<State>& state) {
    platform::mainQueue().after(platform::Duration(0.001), [state] {
      if (!state->running) return;
      state->step();
      ++state->runs;
      post(state);
    });
  }
  std::shared_ptr<State> _state;
};

std::shared_ptr<core::VECore> storeOf(const std::vector<std::shared_ptr<core::Device>>& devices) {
  return testui::storeOf(devices, ::testing::TempDir());
}

// The size of each screen's window.
constexpr QSize kWindowSize(1024, 768);

ui::VEIntroViewController* openSummary(const std::shared_ptr<core::VECore>& store, QWidget** window) {
  auto* intro = new ui::VEIntroViewController(store);
  intro->addSegue(ui::VEDetailViewController::kSegueAddConnection, ui::SegueKind::Push,
                  [] { return new ui::Screen; });
  *window = testsupport::showStack(intro, kWindowSize);
  EXPECT_TRUE(waitUntil([&] { return intro->subViewLoadCompleted(); }, kWait));
  return intro;
}

ui::VEDetailViewController* openViewer(const std::shared_ptr<core::Device>& device,
                                       const std::shared_ptr<core::Channel>& selected, QWidget** window) {
  ui::NavigationStack* stack = testsupport::showStack(new ui::Screen, kWindowSize);
  *window = stack;
  auto* viewer = new ui::VEDetailViewController;
  viewer->setSelectedChannel(selected);
  viewer->setDetailItem(device);
  stack->push(viewer);
  EXPECT_TRUE(waitUntil([&] { return viewer->subViewLoadCompleted(); }, kWait));
  return viewer;
}

class ScreenHandoverTest : public ::testing::Test {
 protected:
  void SetUp() override { ui::setIdiom(ui::Idiom::Tablet); }
  void TearDown() override {
    drainMainQueue();
    spinFor(20ms);
  }
};

}  // namespace

TEST_F(ScreenHandoverTest, SummariesJoinTheStoreWhileTheModelTellsItsDelegates) {
  FakeCamera camera({});
  auto store = storeOf({camera.device});
  ModelLoop notifying([store] { store->notifyItemChanged(); });
  for (int i = 0; i < 20; ++i) {
    QWidget* window = nullptr;
    auto* intro = openSummary(store, &window);
    // Each change told from now on reaches the summary on the GUI thread.
    ASSERT_TRUE(waitUntil([&] { return intro->detailItem() == store->VirtualDevice(); }, kWait));
    delete window;
  }
  notifying.stop();
  EXPECT_GT(notifying.runs(), 0);
}

TEST_F(ScreenHandoverTest, AReportTakenBeforeItsViewerWasDeletedNeverReachesIt) {
  FakeMakerRecorder maker(4);
  QWidget* window = nullptr;
  auto* viewer = openViewer(maker.device, maker.channels[0], &window);
  const auto items = viewer->makerItems();
  // The model's thread has taken the receiver (as a recording-mode poll does).
  auto receiver = maker.device->detegateToDetailView();
  ASSERT_TRUE(receiver);
  onModel([&] { receiver->deviceOnRecAlways(maker.device, 0); });
  ASSERT_TRUE(waitUntil([&] { return viewer->recordingModeItem() == items.recordingOn; }, kWait));

  // The viewer goes on the GUI thread; the reports under way come afterwards.
  delete window;
  onModel([&] {
    receiver->deviceOnRecordOff(maker.device, 0);
    receiver->deviceOnPlaybackSpeed(maker.device, 0, 2000);
    receiver->deviceOnPlaybackStop(maker.device, 0);
  });
  drainMainQueue();
  spinFor(50ms);
  EXPECT_EQ(maker.device->detegateToDetailView(), nullptr);
}

TEST_F(ScreenHandoverTest, ViewersAndSummariesComeAndGoWhileTheirDevicesReport) {
  FakeMakerRecorder maker(4);
  FakeCamera camera({});
  auto store = storeOf({maker.device, camera.device});
  // The model's thread: the recorder's recording mode and playback speed to
  // whichever viewer it reports to, a lost signal on one channel after another,
  // and the store's change to every summary.
  std::atomic<int> run{0};
  ModelLoop reporting([&] {
    const int n = run++;
    const std::shared_ptr<core::Device> device = maker.device;
    if (auto receiver = device->detegateToDetailView()) {
      if (n % 2 == 0)
        receiver->deviceOnRecAlways(device, 0);
      else
        receiver->deviceOnRecordOff(device, 0);
      receiver->deviceOnPlaybackSpeed(device, 0, 2000);
    }
    maker.channels[size_t(n) % maker.channels.size()]->streamSourceDidLostSignal(
        maker.source, std::string("Connection Timeout."));
    if (n % 10 == 0) store->notifyItemChanged();
  });

  constexpr int kLoops = 25;
  const auto started = std::chrono::steady_clock::now();
  for (int i = 0; i < kLoops; ++i) {
    QWidget* window = nullptr;
    auto* viewer = openViewer(maker.device, maker.channels[size_t(i) % maker.channels.size()], &window);
    const auto items = viewer->makerItems();
    // The live viewer is reported to.
    ASSERT_TRUE(waitUntil([&] { return viewer->recordingModeItem() == items.recordingOn; }, kWait));
    delete window;

    auto* intro = openSummary(store, &window);
    ASSERT_TRUE(waitUntil([&] { return intro->detailItem() == store->VirtualDevice(); }, kWait));
    delete window;
  }
  reporting.stop();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  std::printf(
      "Made and deleted %d viewers and %d summaries in %.1f s while the model thread sent %d rounds of "
      "reports\n",
      kLoops, kLoops, seconds, reporting.runs());
  RecordProperty("loops", kLoops);
  RecordProperty("seconds", std::to_string(seconds));
  EXPECT_GT(reporting.runs(), kLoops);
}
