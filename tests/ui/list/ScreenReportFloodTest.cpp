// The screens under a model thread that reports faster than the GUI thread
// takes its reports: connection lists, summaries and a viewer open while the
// store changes, a recorder's status line changes and the recorder reports its
// recording mode and speed, thousands of times while the GUI thread is held.
// What waits for the GUI thread stays as small as the number of screens, and
// once it runs, every screen shows the last state.
#include <gtest/gtest.h>

#include <QLabel>
#include <QTest>
#include <memory>
#include <string>
#include <vector>

#include "core/VECore.h"
#include "tests/support/EventLoop.h"
#include "tests/support/MainQueuePlacement.h"
#include "tests/support/ShownStack.h"
#include "tests/ui/ViewerFakes.h"
#include "ui/grid/UIChannelScrollView.h"
#include "ui/grid/UIDeviceView.h"
#include "ui/kit/GuiThread.h"
#include "ui/kit/Idiom.h"
#include "ui/kit/NavigationStack.h"
#include "ui/kit/Screen.h"
#include "ui/list/UIMyTableViewCell.h"
#include "ui/list/VEMasterViewController.h"
#include "ui/viewer/VEDetailViewController.h"
#include "ui/viewer/VEIntroViewController.h"

TESTSUPPORT_MODEL_ON_ITS_OWN_THREAD();

using namespace std::chrono_literals;
using testsupport::drainMainQueue;
using testsupport::onModel;
using testsupport::waitUntil;

namespace {

// Generous: before the reports were merged the GUI thread took every one.
constexpr auto kWait = 120000ms;
// Odd, so that the last round takes the camera's connection out.
constexpr int kRounds = 3001;
constexpr int kLists = 3, kSummaries = 3;

// The size of each screen's window.
constexpr QSize kWindowSize(800, 600);

int tilesWithAChannel(const ui::VEDetailViewController& screen) {
  int count = 0;
  for (auto* tile : screen.contentView()->channelViews()) count += tile->channel() != nullptr;
  return count;
}

}  // namespace

TEST(ScreenReportFlood, AtMostOneReportPerKindWaitsForEachScreenAndTheLastStateShows) {
  ui::setIdiom(ui::Idiom::Tablet);
  testui::FakeMakerRecorder maker(2);
  maker.device->setName(std::string("Recorder"));
  maker.device->setHostString(std::string("10.0.0.7"));
  testui::FakeCamera camera({}, "Camera");
  camera.device->setName(std::string("Camera"));
  auto store = testui::storeOf({maker.device, camera.device}, ::testing::TempDir());
  std::shared_ptr<core::VEProfile> cameraProfile;
  onModel([&] { cameraProfile = store->Items().back(); });

  std::vector<QWidget*> windows;
  std::vector<ui::VEMasterViewController*> lists;
  for (int i = 0; i < kLists; ++i) {
    lists.push_back(new ui::VEMasterViewController(store));
    windows.push_back(testsupport::showStack(lists.back(), kWindowSize));
  }
  std::vector<ui::VEIntroViewController*> summaries;
  for (int i = 0; i < kSummaries; ++i) {
    summaries.push_back(new ui::VEIntroViewController(store));
    summaries.back()->addSegue(ui::VEDetailViewController::kSegueAddConnection, ui::SegueKind::Push,
                               [] { return new ui::Screen; });
    windows.push_back(testsupport::showStack(summaries.back(), kWindowSize));
  }
  ui::NavigationStack* stack = testsupport::showStack(new ui::Screen, kWindowSize);
  windows.push_back(stack);
  auto* viewer = new ui::VEDetailViewController;
  viewer->setSelectedChannel(maker.channels[0]);
  viewer->setDetailItem(maker.device);
  stack->push(viewer);
  const auto items = viewer->makerItems();
  auto receiver = maker.device->detegateToDetailView();
  ASSERT_TRUE(receiver);
  ASSERT_TRUE(waitUntil(
      [&] {
        for (auto* list : lists)
          if (list->numberOfRows() != 2) return false;
        for (auto* summary : summaries)
          if (!summary->subViewLoadCompleted() || tilesWithAChannel(*summary) != 3) return false;
        return viewer->subViewLoadCompleted() && ui::guiTasksWaiting() == 0;
      },
      kWait));

  // The GUI thread is held (it waits for the model) while the model reports.
  const size_t waitingBefore = ui::guiTasksWaiting();
  onModel([&] {
    for (int i = 0; i < kRounds; ++i) {
      auto& profiles = store->Items();
      if (i % 2 == 0)
        profiles.pop_back();
      else
        profiles.push_back(cameraProfile);
      store->notifyItemChanged();
      maker.device->setErrorMessage("Lost " + std::to_string(i));
      if (i % 2 == 0)
        receiver->deviceOnRecAlways(maker.device, 0);
      else
        receiver->deviceOnRecordOff(maker.device, 0);
      receiver->deviceOnPlaybackSpeed(maker.device, 0, 1000 << (i % 6));
    }
    receiver->deviceOnPlaybackSpeed(maker.device, 0, 8000);
    // A speed without a label changes nothing, and so takes no label's place.
    receiver->deviceOnPlaybackSpeed(maker.device, 0, 3000);
  });
  const size_t waiting = ui::guiTasksWaiting() - waitingBefore;
  // One hand-over at most for each receiver: the lists and the grids of their
  // two rows, the summaries and their grids, the viewer and its grid.
  const size_t receivers = kLists * 3 + kSummaries * 2 + 2;
  EXPECT_LE(waiting, receivers) << "tasks waiting for the GUI thread after " << kRounds << " rounds";

  const std::string lastError = "Lost " + std::to_string(kRounds - 1);
  EXPECT_TRUE(waitUntil(
      [&] {
        for (auto* list : lists)
          if (list->numberOfRows() != 1 ||
              !list->cellAt(0)->deviceDsc()->text().contains(QString::fromStdString(lastError)))
            return false;
        for (auto* summary : summaries)
          if (tilesWithAChannel(*summary) != 2) return false;
        return viewer->recordingModeItem() == items.recordingOn && viewer->playSpeed()->text() == "8X";
      },
      kWait));
  for (auto* list : lists) {
    ASSERT_EQ(list->numberOfRows(), 1);
    EXPECT_EQ(list->cellAt(0)->deviceName()->text(), "Recorder");
    EXPECT_TRUE(list->cellAt(0)->deviceDsc()->text().contains(QString::fromStdString(lastError)))
        << list->cellAt(0)->deviceDsc()->text().toStdString();
  }
  for (auto* summary : summaries) EXPECT_EQ(tilesWithAChannel(*summary), 2);
  EXPECT_EQ(viewer->recordingModeItem(), items.recordingOn);
  EXPECT_EQ(viewer->playSpeed()->text(), "8X");
  EXPECT_TRUE(viewer->recordingModeItem()->isEnabled());

  for (auto* window : windows) delete window;
  drainMainQueue();
}
