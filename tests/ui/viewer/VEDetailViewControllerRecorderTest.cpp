// The viewer end to end: a maker recorder made by the device factory from a
// configuration text, against the fake recorder on 127.0.0.1, opened on its
// channel 3 as the connection list opens it. The tile shows that channel's
// pictures, and the recording-mode switch shows what the recorder answers.
#include <gtest/gtest.h>

#include <QTest>

#include "core/StreamHandler.h"
#include "recorders/RecorderDrivers.h"
#include "recorders/ryx/RyxNVRChannel.h"
#include "tests/peers/FakeMakerRecorder.h"
#include "tests/support/EventLoop.h"
#include "tests/support/MainQueuePlacement.h"
#include "tests/support/TestTiming.h"
#include "tests/ui/MakerRecorderFixture.h"
#include "ui/grid/UIChannelScrollView.h"
#include "ui/grid/UIChannelView.h"
#include "ui/kit/Idiom.h"
#include "ui/kit/NavigationStack.h"
#include "ui/kit/Toolbar.h"
#include "ui/viewer/VEDetailViewController.h"

// The model's queue on a thread of its own, as in the program.
TESTSUPPORT_MODEL_ON_ITS_OWN_THREAD();

using namespace std::chrono_literals;
using testpeers::FakeMakerRecorder;
using testsupport::drainMainQueue;
using testsupport::spinFor;
using testsupport::waitUntil;

namespace {
constexpr auto kWait = 30000ms;
}

class ViewerRecorderTest : public testui::MakerRecorderFixture {
 protected:
  ViewerRecorderTest() : MakerRecorderFixture(200ms) { ui::setIdiom(ui::Idiom::Phone); }
};

TEST_F(ViewerRecorderTest, OpenedOnChannelThreeShowsItsPictureAndTheRecordersRecordingMode) {
  fake.setRecordingMode(1);
  device = createDevice();
  ASSERT_TRUE(device);
  ASSERT_TRUE(waitUntil([&] { return device->Channels().size() == 9u; }, kWait));
  const auto channel = device->Channels()[2];
  ASSERT_EQ(std::dynamic_pointer_cast<recorders::RyxNVRChannel>(channel)->ChannelID(), "3");

  auto* viewer = openViewer(channel);
  ASSERT_TRUE(viewer);

  // The tile of the page is channel 3's and paints its pictures (each channel
  // of the fake has a picture width of its own).
  const auto& tiles = viewer->contentView()->channelViews();
  ui::UIChannelScrollView* tile = nullptr;
  for (auto* each : tiles)
    if (each->channel() == channel) tile = each;
  ASSERT_TRUE(tile);
  EXPECT_EQ(viewer->contentView()->currentPageIndex(), 2);
  ASSERT_TRUE(waitUntil([&] { return !tile->ChannelView()->image().isNull(); }, kWait));
  const auto picture = channel->currentFrame();
  ASSERT_TRUE(picture);
  EXPECT_EQ(picture->width(), FakeMakerRecorder::pictureWidthOf(3));
  EXPECT_EQ(channel->viewerCount(), 1u);

  // The recorder records always: the switch shows On once its answer is in.
  const auto items = viewer->makerItems();
  ASSERT_TRUE(waitUntil([&] { return viewer->recordingModeItem() == items.recordingOn; }, kWait));
  EXPECT_TRUE(viewer->toolbarPlayback()->items().contains(items.recordingOn));
  EXPECT_TRUE(items.recordingOn->isEnabled());

  // Pressing it switches the recorder off; the switch waits for the answer.
  items.recordingOn->trigger();
  EXPECT_FALSE(items.recordingOn->isEnabled());
  ASSERT_TRUE(waitUntil([&] { return fake.recordingMode() == 0; }, kWait));
  ASSERT_TRUE(waitUntil([&] { return viewer->recordingModeItem() == items.recordingOff; }, kWait));
  EXPECT_TRUE(items.recordingOff->isEnabled());
  EXPECT_TRUE(viewer->toolbarPlayback()->items().contains(items.recordingOff));
}
