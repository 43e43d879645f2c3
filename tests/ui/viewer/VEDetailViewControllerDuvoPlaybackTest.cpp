// The viewer's playback on the Dynacolor-platform recorder end to end, against
// the fake recorder on 127.0.0.1: play, pause, fast forward with the recorder's
// answer on the label, stop; and the end of a recording, where the recorder
// closes the stream, which shows no error and goes back to live pictures until
// the time selector's Play starts a span again; and a page turned during a
// playback, which ends it.
#include <gtest/gtest.h>

#include <QAction>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <memory>
#include <thread>

#include "core/StreamHandler.h"
#include "recorders/RecorderDrivers.h"
#include "tests/peers/FakeDuvoRecorder.h"
#include "tests/support/Decoding.h"
#include "tests/support/EventLoop.h"
#include "tests/support/FixtureEncoder.h"
#include "tests/support/MainQueuePlacement.h"
#include "tests/support/ShownStack.h"
#include "tests/support/TestTiming.h"
#include "tests/ui/grid/GridGestures.h"
#include "ui/grid/UIChannelScrollView.h"
#include "ui/grid/UIChannelView.h"
#include "ui/kit/Idiom.h"
#include "ui/kit/NavigationStack.h"
#include "ui/kit/Toolbar.h"
#include "ui/playback/PVPlaybackControlViewController.h"
#include "ui/viewer/VEDetailViewController.h"

// The model's queue on a thread of its own, as in the program.
TESTSUPPORT_MODEL_ON_ITS_OWN_THREAD();

using namespace std::chrono_literals;
using testpeers::FakeDuvoRecorder;
using testsupport::drainMainQueue;
using testsupport::spinFor;
using testsupport::waitUntil;
using Kind = FakeDuvoRecorder::Kind;

namespace {

constexpr auto kWait = 30000ms;

class ViewerDuvoPlaybackTest : public ::testing::Test {
 protected:
  ViewerDuvoPlaybackTest() {
    timing->setDelay("socket.connect", 10s);
    timing->setDelay("socket.read", 10s);
    // Scaled down, the stream's silence limit (30 ms) is less than a pause of
    // a busy machine, which would lose the stream.
    timing->setDelay("duvo.streamSilence", 10s);
    timing->setDelay("socket.write", 10s);
    timing->setDelay("duvo.playbackStart", 10s);
    timing->setDelay("duvo.playbackCommand", 10s);
    recorders::registerDrivers();
    ui::setIdiom(ui::Idiom::Phone);
  }

  void TearDown() override {
    window.reset();
    if (device) device->destroy();
    drainMainQueue();
    spinFor(50ms);
    if (fake) fake->stop();
    drainMainQueue();
  }

  // The viewer on the first channel of a recorder made with `options`, once
  // that channel shows a picture.
  void open(const FakeDuvoRecorder::Options& options = {}) {
    fake = std::make_unique<FakeDuvoRecorder>(options);
    device =
        core::StreamHandler::sharedHandler().createDevice(core::DeviceConfig{{"type", "ryx-duvo"},
                                                                             {"name", "Duvo"},
                                                                             {"host", fake->hostPort()},
                                                                             {"user", options.user},
                                                                             {"pass", options.password}});
    ASSERT_TRUE(device);
    ASSERT_TRUE(waitUntil([&] { return !device->Channels().empty(); }, kWait));
    stack = testsupport::showStack(new ui::Screen, {375, 667});
    window.reset(stack);
    viewer = new ui::VEDetailViewController;
    viewer->setSelectedChannel(device->Channels()[0]);
    viewer->setDetailItem(device);
    stack->push(viewer);
    ASSERT_TRUE(waitUntil([&] { return viewer->subViewLoadCompleted(); }, kWait));
    ASSERT_TRUE(waitUntil([&] { return device->Channels()[0]->currentFrame() != nullptr; }, kWait));
  }

  // The time selector, opened with the toolbar's playback button, and its Play pressed.
  void playFromTheSelector() {
    QTest::mouseClick(viewer->toolbarPlayback()->buttonFor(viewer->openArchive()), Qt::LeftButton);
    ui::PVPlaybackControlViewController* selector = nullptr;
    ASSERT_TRUE(waitUntil(
        [&] { return (selector = qobject_cast<ui::PVPlaybackControlViewController*>(stack->topScreen())); },
        kWait));
    QTest::mouseClick(selector->playButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return stack->topScreen() == viewer; }, kWait));
  }

  // Whether the picture of the channel at `index` has the colours of the
  // recorder's live pictures, or of its recorded ones.
  bool channelShows(size_t index, bool recorded) {
    const auto picture = device->Channels()[index]->currentFrame();
    if (!picture) return false;
    const int width = FakeDuvoRecorder::widthOf(int(index)), height = FakeDuvoRecorder::heightOf(int(index));
    if (picture->width() != width || picture->height() != height) return false;
    const auto colourAt = recorded ? testsupport::thumbnailColourAt : testsupport::fixtureColourAt;
    for (const auto& point : testsupport::fixtureCheckPoints(width, height)) {
      const auto pixel = picture->pixel(point.x, point.y);
      if (!testsupport::closeTo({pixel.r, pixel.g, pixel.b}, colourAt(point.x, point.y, width, height), 40))
        return false;
    }
    return true;
  }
  bool firstChannelShows(bool recorded) { return channelShows(0, recorded); }

  // Whether the toolbar shows one of the recorder's playback items.
  bool showsPlaybackItems() {
    const auto media = viewer->mediaItems();
    for (QAction* item : {media.play, media.pause, media.stop, media.fastForward, media.rewind}) {
      QToolButton* button = viewer->toolbarPlayback()->buttonFor(item);
      if (button && button->isVisible()) return true;
    }
    return false;
  }

  testsupport::TestTiming::Installed timing;
  std::unique_ptr<FakeDuvoRecorder> fake;
  std::shared_ptr<core::Device> device;
  std::unique_ptr<QWidget> window;
  ui::NavigationStack* stack = nullptr;
  ui::VEDetailViewController* viewer = nullptr;
};

}  // namespace

TEST_F(ViewerDuvoPlaybackTest, PlaysPausesFastForwardsWithTheRecordersAnswerAndStops) {
  open();
  const auto media = viewer->mediaItems();
  auto playbackRequests = [&](const char* item) {
    size_t n = 0;
    for (const auto& request : fake->requestsOf(Kind::Playback))
      n += request.query.find(item) != std::string::npos;
    return n;
  };
  // The Dynacolor-platform selector calls from a background thread.
  const auto start = platform::now() - std::chrono::hours(2);
  std::thread selector([&] {
    viewer->playbackControlViewControllerDoPlaybackFromStartTime(nullptr, start,
                                                                 start + std::chrono::hours(1));
  });
  selector.join();
  ASSERT_TRUE(waitUntil([&] { return fake->playbackStartTimes().size() == 1u; }, kWait));
  EXPECT_TRUE(waitUntil([&] { return viewer->mediaPlayActionItem() == media.pause; }, kWait));
  EXPECT_TRUE(media.fastForward->isEnabled());

  media.pause->trigger();
  ASSERT_TRUE(waitUntil([&] { return playbackRequests("PAUSE") == 1u; }, kWait));
  EXPECT_EQ(viewer->mediaPlayActionItem(), media.play);
  media.play->trigger();
  ASSERT_TRUE(waitUntil([&] { return playbackRequests("RESUME") == 1u; }, kWait));

  // The recorder answers fast forward with its speed; the commands go out in
  // the order given, so the one press follows the start, the pause and the resume.
  media.fastForward->trigger();
  ASSERT_TRUE(waitUntil([&] { return viewer->playSpeed()->text() != "1X"; }, kWait));
  EXPECT_EQ(viewer->playSpeed()->text().toStdString(), "2X");

  media.stop->trigger();
  ASSERT_TRUE(waitUntil([&] { return playbackRequests("STOP") >= 1u; }, kWait));
  EXPECT_EQ(viewer->mediaPlayActionItem(), media.play);
  EXPECT_FALSE(media.play->isEnabled());
}

TEST_F(ViewerDuvoPlaybackTest, TheEndOfARecordingShowsNoErrorAndPlayStartsASpanAgain) {
  timing->setDelay("duvo.reconnect", 60s);  // a loss would leave its text showing
  FakeDuvoRecorder::Options options;
  options.closeAtEndOfRecording = true;
  open(options);
  auto* tile = viewer->tileOfSelectedChannel();
  ASSERT_TRUE(tile);
  const auto channel = device->Channels()[0];
  const auto media = viewer->mediaItems();

  playFromTheSelector();
  ASSERT_TRUE(waitUntil([&] { return fake->playbackStartTimes().size() == 1u; }, kWait));
  EXPECT_EQ(viewer->mediaPlayActionItem(), media.pause);
  ASSERT_TRUE(waitUntil([&] { return firstChannelShows(true); }, kWait));

  // The recording ends; the recorder closes the stream. Live pictures come back
  // over the same login, and nothing says the connection was lost.
  fake->endRecordings();
  ASSERT_TRUE(waitUntil([&] { return firstChannelShows(false) || channel->ErrorMessage(); }, kWait));
  drainMainQueue();
  QCoreApplication::processEvents();
  EXPECT_EQ(channel->ErrorMessage(), std::nullopt);
  EXPECT_EQ(device->errorMessage(), std::nullopt);
  EXPECT_FALSE(tile->ChannelView()->errorView()->isVisible());
  ASSERT_TRUE(
      waitUntil([&] { return fake->countOf(Kind::Stream) == 2u && firstChannelShows(false); }, kWait));
  EXPECT_EQ(fake->countOf(Kind::Login), 1u);
  EXPECT_EQ(fake->countOf(Kind::Logout), 0u);

  // The selector's Play starts a span again: recorded pictures.
  playFromTheSelector();
  ASSERT_TRUE(waitUntil([&] { return fake->playbackStartTimes().size() == 2u; }, kWait));
  EXPECT_TRUE(waitUntil([&] { return firstChannelShows(true); }, kWait));
  EXPECT_EQ(viewer->mediaPlayActionItem(), media.pause);
  EXPECT_TRUE(media.pause->isEnabled());
  EXPECT_EQ(fake->countOf(Kind::Login), 1u);
}

// The recorder plays back on its live login, for every channel at once. A
// playback belongs to the channel it was asked for: a page turned to another
// channel stops it, and the channel shown is live under the live toolbar.
TEST_F(ViewerDuvoPlaybackTest, APlaybackEndsWhenItsChannelIsPagedAwayAndTheChannelShownIsLive) {
  open();
  const auto media = viewer->mediaItems();
  auto stops = [&] {
    size_t n = 0;
    for (const auto& request : fake->requestsOf(Kind::Playback))
      n += request.query.find("STOP") != std::string::npos;
    return n;
  };
  playFromTheSelector();
  ASSERT_TRUE(waitUntil([&] { return fake->playbackStartTimes().size() == 1u; }, kWait));
  ASSERT_TRUE(waitUntil([&] { return firstChannelShows(true); }, kWait));
  ASSERT_TRUE(showsPlaybackItems());
  ASSERT_EQ(stops(), 0u);

  testui::swipeGrid(viewer->contentView(), -viewer->contentView()->width() * 3 / 4, testui::Finger::Touch);
  ASSERT_EQ(viewer->selectedChannel(), device->Channels()[1]);
  EXPECT_TRUE(waitUntil([&] { return stops() == 1u; }, kWait));
  EXPECT_TRUE(waitUntil([&] { return channelShows(1, false); }, kWait));
  EXPECT_FALSE(viewer->doingPlayback());
  EXPECT_FALSE(showsPlaybackItems());
  EXPECT_EQ(viewer->mediaPlayActionItem(), media.play);
  EXPECT_FALSE(media.stop->isEnabled());

  // Back on the first channel: live too, and nothing plays again.
  testui::swipeGrid(viewer->contentView(), viewer->contentView()->width() * 3 / 4, testui::Finger::Mouse);
  ASSERT_EQ(viewer->selectedChannel(), device->Channels()[0]);
  EXPECT_TRUE(waitUntil([&] { return firstChannelShows(false); }, kWait));
  EXPECT_FALSE(showsPlaybackItems());
  EXPECT_EQ(fake->playbackStartTimes().size(), 1u);
  EXPECT_EQ(fake->countOf(Kind::Login), 1u);
}
