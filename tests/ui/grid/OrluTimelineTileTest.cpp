// A tile with its timeline over a live Orlu channel, end to end against the fake
// Orlu recorder on 127.0.0.1: the recorder's recorded spans become the strip's
// blocks, and a drag on the strip seeks the channel into playback.
#include <gtest/gtest.h>

#include <QTest>
#include <QWindow>

#include "cameras/orlu/OrluNVRChannel.h"
#include "core/Create.h"
#include "platform/UserDefaults.h"
#include "tests/peers/FakeOrluRecorder.h"
#include "tests/support/EventLoop.h"
#include "tests/support/MainQueuePlacement.h"
#include "tests/support/TemporaryDataFolder.h"
#include "ui/grid/UIChannelScrollView.h"
#include "ui/timeline/UITimelineController.h"

// The model's queue on a thread of its own, as in the program.
TESTSUPPORT_MODEL_ON_ITS_OWN_THREAD();

using testsupport::waitUntil;
using namespace std::chrono_literals;

namespace {

auto* const dataFolder = static_cast<testsupport::TemporaryDataFolder*>(
    ::testing::AddGlobalTestEnvironment(new testsupport::TemporaryDataFolder("OrluTimelineTileTest")));

constexpr int64_t kLiveStartMs = 1400000000000;

TEST(OrluTimelineTileTest, TheStripShowsTheRecordersSpansAndADragSeeksIntoPlayback) {
  platform::UserDefaults::setStandardUserDefaultsFileForTesting(dataFolder->folder() + "/defaults.ini");
  testpeers::FakeOrluRecorder recorder;
  recorder.setLiveStartTime(kLiveStartMs);
  // Six hours in 3600 parts: unrecorded for 1500 parts, recorded for 300 (the
  // half hour before the picture's time), unrecorded to the end.
  recorder.setTimelineReply("<Parts>0-1500-300-1800</Parts>");

  auto channel = core::create<cameras::OrluNVRChannel>();
  channel->setChannelID("3");
  channel->setHostString(recorder.hostPort());

  QWidget window;
  window.resize(400, 300);
  auto* tile = new ui::UIChannelScrollView(QRect(0, 0, 400, 300), &window);
  tile->setUseChannelController(true);
  tile->setChannel(channel);
  channel->activate();
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  ui::UITimelineController* strip = tile->timelineControl();
  ASSERT_TRUE(strip->isVisible());
  EXPECT_EQ(strip->geometry(), QRect(15, 245, 370, 40));

  // The live pictures bring the strip to their time and load the records.
  ASSERT_TRUE(waitUntil([&] { return strip->model()->records().size() == 1; }, 30s));
  const double live = platform::secondsSince1970(strip->CurrentTime());
  EXPECT_NEAR(live, kLiveStartMs / 1000.0, 1);
  const auto requests = recorder.requestsTo("/cgi-bin/playbackinfo");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_NE(requests[0].target.find("&part=3600&"), std::string::npos) << requests[0].target;
  const auto record = strip->model()->records().front();
  const double loadedAt = strip->model()->lastLoad();
  EXPECT_NEAR(platform::secondsSince1970(record->Begin()), loadedAt - 1800, 1);
  EXPECT_NEAR(platform::secondsSince1970(record->End()), loadedAt, 1);
  EXPECT_EQ(record->Type(), 1);
  // Drawn as a block left of the notch, a quarter of the strip wide.
  EXPECT_NEAR(strip->fnPointOfTrack(record->Begin()), 370 * 0.25, 1);

  // A drag of 10 points to the right seeks 10 * 7200 / 370 seconds back.
  const QPoint from = strip->geometry().center();
  QWindow* input = window.windowHandle();
  QTest::mousePress(input, Qt::LeftButton, {}, from);
  const double before = platform::secondsSince1970(strip->CurrentTime());
  QTest::mouseMove(input, from + QPoint(10, 0));
  QTest::mouseRelease(input, Qt::LeftButton, {}, from + QPoint(10, 0));
  ASSERT_TRUE(waitUntil([&] { return !recorder.seekTimes().empty(); }, 30s));
  EXPECT_NEAR(recorder.seekTimes().front() / 1000.0, before - 10 * 7200.0 / 370, 1);

  tile->destroy();
  channel->destroy();
  platform::UserDefaults::setStandardUserDefaultsFileForTesting("");
}

}  // namespace
