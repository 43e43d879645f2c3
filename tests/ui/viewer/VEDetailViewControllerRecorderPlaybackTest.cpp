// The viewer's playback end to end: a maker recorder made by the device factory
// against the fake recorder on 127.0.0.1, a span chosen through the phone
// selector's start operation, the recorder's reports in the toolbar and the
// progress bar, pause, a single step, faster speeds and the stop report at the
// end of the recording, which is no loss and stays stopped until the selector's
// Play starts the span over; Play at a time with no recording ends, whatever the
// recorder answers, in the "Loading" alert and then the failed start, whose
// reason shows over the picture; a playback ends when its channel is paged
// away; pan-tilt steps reach the recorder as its requests.
#include <gtest/gtest.h>

#include <QAction>
#include <QDate>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "core/StreamHandler.h"
#include "recorders/RecorderDrivers.h"
#include "recorders/ryx/RyxLiveVideoHttpStreamSource.h"
#include "recorders/ryx/RyxNVRChannel.h"
#include "tests/peers/FakeMakerRecorder.h"
#include "tests/support/EventLoop.h"
#include "tests/support/MainQueuePlacement.h"
#include "tests/support/PictureCounter.h"
#include "tests/support/TestTiming.h"
#include "tests/ui/MakerRecorderFixture.h"
#include "tests/ui/NoticePainted.h"
#include "tests/ui/grid/GridGestures.h"
#include "ui/grid/PlaybackProgressSlider.h"
#include "ui/grid/UIChannelScrollView.h"
#include "ui/grid/UIChannelView.h"
#include "ui/kit/AlertView.h"
#include "ui/kit/BusyOverlay.h"
#include "ui/kit/HorizontalPicker.h"
#include "ui/kit/Idiom.h"
#include "ui/kit/NavigationBar.h"
#include "ui/kit/NavigationStack.h"
#include "ui/kit/NoticeOverlay.h"
#include "ui/kit/Toolbar.h"
#include "ui/kit/UIPageControl.h"
#include "ui/playback/PVPlaybackControlViewController_iPhone.h"
#include "ui/playback/PlaybackTimePickers.h"
#include "ui/viewer/VEDetailViewController.h"

// The model's queue on a thread of its own, as in the program.
TESTSUPPORT_MODEL_ON_ITS_OWN_THREAD();

using namespace std::chrono_literals;
using testpeers::FakeMakerRecorder;
using testpeers::MakerStreamFault;
using testsupport::drainMainQueue;
using testsupport::spinFor;
using testsupport::waitUntil;

namespace {
constexpr auto kWait = 30000ms;
}

class ViewerRecorderPlaybackTest : public testui::MakerRecorderFixture {
 protected:
  ViewerRecorderPlaybackTest() : MakerRecorderFixture(1s) {
    timing->setDelay("socket.read", 10s);
    timing->setDelay("viewer.loadingTimeout", 30s);
    ui::setIdiom(ui::Idiom::Phone);
  }

  ui::VEDetailViewController* openOnChannel(int number) {
    device = createDevice();
    EXPECT_TRUE(device);
    if (!device) return nullptr;
    EXPECT_TRUE(waitUntil([&] { return device->Channels().size() == 9u; }, kWait));
    return openViewer(device->Channels()[size_t(number - 1)]);
  }

  // A recording of `channel` (2 unless said) from 10:00 to 10:`minutes` on 4
  // May 2026, and the viewer on that channel starting it through the phone
  // selector's operation. With `liveFirst` the playback starts once the live
  // stream is up.
  ui::VEDetailViewController* startRecordingOfMinutes(int minutes, bool liveFirst = false, int channel = 2) {
    testpeers::MakerRecord record;
    record.year = 2026, record.month = 5, record.day = 4;
    record.startHour = 10, record.endHour = 10, record.endMinute = minutes;
    fake.addRecord(channel, record);
    auto* viewer = openOnChannel(channel);
    if (!viewer) return nullptr;
    if (liveFirst && !waitUntil([&] { return fake.openStreams(testpeers::MakerStream::Live) == 1; }, kWait))
      return nullptr;
    const double start = double(FakeMakerRecorder::localSeconds(2026, 5, 4, 10, 0));
    viewer->PVPlaybackController_StartPlay(platform::fromSecondsSince1970(start),
                                           platform::fromSecondsSince1970(start + minutes * 60),
                                           minutes * 60);
    const auto items = viewer->makerItems();
    const bool playing = waitUntil(
        [&] { return viewer->playbackMediaItem() == items.pause && items.pause->isEnabled(); }, kWait);
    return playing ? viewer : nullptr;
  }

  // The phone selector, opened with the toolbar's playback button once it has
  // looked up the recorded minutes; none (a failure) when it does not come.
  ui::PVPlaybackControlViewController_iPhone* openSelector(ui::VEDetailViewController* viewer) {
    QTest::mouseClick(viewer->toolbarPlayback()->buttonFor(viewer->openArchive2()), Qt::LeftButton);
    ui::PVPlaybackControlViewController_iPhone* selector = nullptr;
    const bool open = waitUntil(
        [&] {
          selector = qobject_cast<ui::PVPlaybackControlViewController_iPhone*>(stack()->topScreen());
          return selector && !selector->loadingHud()->isBusy();
        },
        kWait);
    EXPECT_TRUE(open) << "the selector did not open";
    return open ? selector : nullptr;
  }
  ui::NavigationStack* stack() const { return static_cast<ui::NavigationStack*>(viewerWindow); }
  // Closes the viewer and the device, for the next case to start over with a
  // new device on the same recorder: true once the recorder has no stream open.
  bool startOver() {
    delete viewerWindow;
    viewerWindow = nullptr;
    testsupport::onModel([&] { device->destroy(); });
    device.reset();
    drainMainQueue();
    return waitUntil(
        [&] {
          return fake.openStreams(testpeers::MakerStream::Live) == 0 &&
                 fake.openStreams(testpeers::MakerStream::Playback) == 0;
        },
        kWait);
  }
  // The playback stream requests the recorder has received.
  size_t playbackStreams() const {
    size_t n = 0;
    for (const auto& request : fake.streamRequests()) n += request.kind == testpeers::MakerStream::Playback;
    return n;
  }
};

// Whether the viewer's toolbar shows its live state, as a viewer opened anew
// does: the sound and recording switches, none of the playback items.
bool showsLiveToolbar(ui::VEDetailViewController* viewer) {
  const auto items = viewer->makerItems();
  const auto shown = [&](QAction* item) {
    QToolButton* button = viewer->toolbarPlayback()->buttonFor(item);
    return button && button->isVisible();
  };
  for (QAction* item :
       {items.play, items.pause, items.stepNext, items.stepPrev, items.fastForward, items.fastReverse})
    if (shown(item)) return false;
  return (shown(items.soundOff) || shown(items.soundOn)) &&
         (shown(items.recordingOff) || shown(items.recordingOn));
}

// Whether `tile` paints pictures that move: two new ones, each painted, within
// `bound` of the call.
::testing::AssertionResult picturesMove(ui::UIChannelScrollView* tile, std::chrono::milliseconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  QImage shown = tile->ChannelView()->grab().toImage();
  for (int pictures = 0; pictures < 2; ++pictures) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    const bool painted = left.count() > 0 && waitUntil(
                                                 [&] {
                                                   QImage now = tile->ChannelView()->grab().toImage();
                                                   if (now == shown) return false;
                                                   shown = std::move(now);
                                                   return true;
                                                 },
                                                 left);
    if (!painted)
      return ::testing::AssertionFailure()
             << pictures << " new pictures painted within " << bound.count() << " ms";
  }
  return ::testing::AssertionSuccess();
}

TEST_F(ViewerRecorderPlaybackTest, ASpanPlaysPausesStepsSpeedsUpAndStopsAtTheEndOfTheRecording) {
  // Five minutes of recording, one second per frame every 50 ms: 15 s at 1X.
  // The start report reaches the toolbar and the tile's bar.
  fake.setFrameInterval(50ms);
  auto* viewer = startRecordingOfMinutes(5);
  ASSERT_TRUE(viewer);
  const auto items = viewer->makerItems();
  auto* tile = viewer->tileOfSelectedChannel();
  ASSERT_TRUE(tile);
  ASSERT_TRUE(waitUntil([&] { return tile->isDisplayPlayback(); }, kWait));
  EXPECT_TRUE(viewer->toolbarPlayback()->items().contains(items.pause));
  auto* bar = tile->playbackProgressBar();
  EXPECT_LT(bar->minimumValue(), bar->maximumValue());
  const uint64_t first = bar->value();
  // The bar follows the recorder's time codes.
  ASSERT_TRUE(waitUntil([&] { return bar->value() > first; }, kWait));

  items.pause->trigger();
  ASSERT_TRUE(waitUntil([&] { return fake.playbackPaused(); }, kWait));
  // The button swaps at once; the recorder's pause report then holds the speed buttons.
  EXPECT_EQ(viewer->playbackMediaItem(), items.play);
  ASSERT_TRUE(waitUntil([&] { return !items.fastForward->isEnabled(); }, kWait));

  const size_t steps = fake.requestCount("play/timeslider");
  items.stepNext->trigger();
  ASSERT_TRUE(waitUntil([&] { return fake.requestCount("play/timeslider") > steps; }, kWait));

  items.play->trigger();
  ASSERT_TRUE(waitUntil([&] { return !fake.playbackPaused(); }, kWait));
  ASSERT_TRUE(waitUntil([&] { return items.fastForward->isEnabled(); }, kWait));

  // Faster, step by step, each label from the recorder's speed report.
  for (const char* label : {"2X", "4X", "8X", "16X", "32X"}) {
    SCOPED_TRACE(label);
    if (!tile->isDisplayPlayback()) break;  // the recording may end on the way
    items.fastForward->trigger();
    ASSERT_TRUE(
        waitUntil([&] { return viewer->playSpeed()->text() == label || !tile->isDisplayPlayback(); }, kWait));
  }
  // The end of the recording: the stop report hides the bar, and the toolbar
  // is the live one again.
  ASSERT_TRUE(waitUntil([&] { return !tile->isDisplayPlayback(); }, kWait));
  EXPECT_EQ(viewer->playbackMediaItem(), items.play);
  EXPECT_FALSE(items.play->isEnabled());
  EXPECT_TRUE(showsLiveToolbar(viewer));
}

TEST_F(ViewerRecorderPlaybackTest, TheEndOfARecordingIsNoLossAndStaysStoppedUntilPlayStartsOver) {
  // The recorder closes the playback connection once it has sent the end.
  fake.setCloseAtEndOfRecording(true);
  fake.setFrameInterval(50ms);
  auto* viewer = startRecordingOfMinutes(1);
  ASSERT_TRUE(viewer);
  const auto items = viewer->makerItems();
  auto* tile = viewer->tileOfSelectedChannel();
  ASSERT_TRUE(tile);
  const auto channel = viewer->selectedChannel();
  const auto source =
      std::dynamic_pointer_cast<recorders::RyxLiveVideoHttpStreamSource>(channel->SecondaryVideoStream());
  ASSERT_TRUE(source);
  auto playbackStreams = [&] {
    size_t n = 0;
    for (const auto& request : fake.streamRequests()) n += request.kind == testpeers::MakerStream::Playback;
    return n;
  };
  ASSERT_EQ(playbackStreams(), 1u);

  // The end: the stop report, and the recorder's connection is gone.
  ASSERT_TRUE(waitUntil([&] { return tile->isDisplayPlayback(); }, kWait));
  ASSERT_TRUE(waitUntil([&] { return !tile->isDisplayPlayback(); }, kWait));
  ASSERT_TRUE(waitUntil([&] { return fake.openStreams(testpeers::MakerStream::Playback) == 0; }, kWait));
  // Time for a reconnect ("recorder.reconnect" is 50 ms here) to show.
  spinFor(500ms);
  drainMainQueue();
  // No loss: no lost-signal text or badge, no reconnect, no playback again.
  EXPECT_EQ(source->errorCounter(), 0);
  EXPECT_EQ(channel->ErrorMessage(), std::nullopt);
  EXPECT_FALSE(tile->ChannelView()->errorView()->isVisible());
  EXPECT_EQ(playbackStreams(), 1u);
  EXPECT_EQ(source->playMode(), recorders::RyxPlayMode::Live);
  // The toolbar is the live one again (its playback items off, Play shown), and
  // nothing plays.
  EXPECT_TRUE(showsLiveToolbar(viewer));
  EXPECT_EQ(viewer->playbackMediaItem(), items.play);
  EXPECT_FALSE(items.play->isEnabled());
  EXPECT_FALSE(tile->isDisplayPlayback());

  // The selector's Play starts the span over.
  auto* selector = openSelector(viewer);
  ASSERT_TRUE(selector);
  QTest::mouseClick(selector->playButton(), Qt::LeftButton);
  ASSERT_TRUE(waitUntil([&] { return playbackStreams() == 2u && tile->isDisplayPlayback(); }, kWait));
  EXPECT_EQ(stack()->topScreen(), viewer);
  EXPECT_TRUE(waitUntil(
      [&] { return viewer->playbackMediaItem() == items.pause && items.pause->isEnabled(); }, kWait));

  // A connection lost during playback is still a loss: the text, and the same
  // playback again.
  fake.setCloseAtEndOfRecording(false);
  fake.closeStreams(testpeers::MakerStream::Playback);
  EXPECT_TRUE(
      waitUntil([&] { return channel->ErrorMessage() == std::string("Connection Timeout."); }, kWait));
  EXPECT_TRUE(waitUntil([&] { return playbackStreams() == 3u; }, kWait));
  EXPECT_EQ(source->errorCounter(), 1);
}

// However a playback ends or fails to start, live pictures come back on every
// tile of the recorder that is watched all along (here a list row's preview of
// channel 5, and the viewer's own tile while it stays open), over the same
// login, with no lost-signal text; the viewer that stays open is back in its
// live state, its toolbar as when it is opened anew.
TEST_F(ViewerRecorderPlaybackTest, LivePicturesComeBackWhenAPlaybackIsLeftEndsOrCannotStart) {
  enum class Ending { Back, NewViewer, EndOfRecording, NoRecording };
  struct Case {
    const char* what;
    Ending ending;
  };
  const Case cases[] = {
      {"the recording ends", Ending::EndOfRecording},
      {"a time with no recording", Ending::NoRecording},
      {"the user goes back", Ending::Back},
      {"a new viewer opens on the recorder", Ending::NewViewer},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fake.setFrameInterval(c.ending == Ending::EndOfRecording ? 50ms : 100ms);
    auto* viewer = c.ending == Ending::NoRecording
                       ? openOnChannel(2)
                       : startRecordingOfMinutes(c.ending == Ending::EndOfRecording ? 1 : 30, true);
    ASSERT_TRUE(viewer);
    // Live is up before anything is played: its login is the one to keep.
    if (c.ending == Ending::NoRecording) {
      ASSERT_TRUE(waitUntil([&] { return fake.openStreams(testpeers::MakerStream::Live) == 1; }, kWait));
    }
    // A live preview, as a list row keeps one while the viewer plays back: it
    // counts the pictures of its channel's own size.
    auto preview = std::make_shared<testsupport::PictureCounter>([](const platform::Image& picture) {
      return picture.width() == FakeMakerRecorder::pictureWidthOf(5);
    });
    const auto previewed = device->Channels()[4];
    testsupport::onModel([&] { previewed->addViewer(preview); });
    const size_t logins = fake.requestCount("live/getid");
    auto* tile = viewer->tileOfSelectedChannel();
    ASSERT_TRUE(tile);
    switch (c.ending) {
      case Ending::Back:
        QTest::mouseClick(stack()->bar()->backButton(), Qt::LeftButton);
        ASSERT_TRUE(waitUntil([&] { return stack()->topScreen() != viewer; }, kWait));
        break;
      case Ending::NewViewer: {
        auto* other = new ui::VEDetailViewController;
        other->setSelectedChannel(device->Channels()[5]);
        other->setDetailItem(device);
        stack()->push(other);
        ASSERT_TRUE(waitUntil([&] { return other->subViewLoadCompleted(); }, kWait));
        break;
      }
      case Ending::EndOfRecording:
        // (The start report has shown the bar; the stop report hides it.)
        ASSERT_TRUE(waitUntil([&] { return !tile->isDisplayPlayback(); }, kWait));
        break;
      case Ending::NoRecording: {
        // 10:00 on a day the recorder has nothing for.
        const double start = double(FakeMakerRecorder::localSeconds(2026, 5, 5, 10, 0));
        viewer->PVPlaybackController_StartPlay(platform::fromSecondsSince1970(start),
                                               platform::fromSecondsSince1970(start + 60), 60);
        ASSERT_TRUE(waitUntil([&] { return !viewer->alertWaiting()->isShown(); }, kWait));
        break;
      }
    }
    // No playback stream any more; live pictures on the preview...
    ASSERT_TRUE(waitUntil([&] { return fake.openStreams(testpeers::MakerStream::Playback) == 0; }, kWait));
    drainMainQueue();
    const int before = preview->pictures();
    EXPECT_TRUE(waitUntil(
        [&] {
          return fake.openStreams(testpeers::MakerStream::Live) == 1 && preview->pictures() > before + 3;
        },
        kWait));
    // ...and moving in the viewer's tile while it is open, the viewer live again.
    if (c.ending == Ending::EndOfRecording || c.ending == Ending::NoRecording) {
      const QImage shown = tile->ChannelView()->grab().toImage();
      EXPECT_TRUE(waitUntil([&] { return tile->ChannelView()->grab().toImage() != shown; }, kWait));
      EXPECT_FALSE(tile->isDisplayPlayback());
      EXPECT_TRUE(waitUntil([&] { return showsLiveToolbar(viewer); }, kWait));
      EXPECT_FALSE(viewer->doingPlayback());
      EXPECT_FALSE(tile->ChannelView()->errorView()->isVisible());
    }
    // The same login, and no loss.
    EXPECT_EQ(fake.requestCount("live/getid"), logins);
    EXPECT_EQ(previewed->ErrorMessage(), std::nullopt);
    EXPECT_EQ(device->Channels()[1]->ErrorMessage(), std::nullopt);
    // The next case starts over with a new device on the same recorder.
    testsupport::onModel([&] { previewed->removeViewer(preview.get()); });
    ASSERT_TRUE(startOver());
  }
}

// Whether the screen's "Loading" alert is up where the user sees it: shown, and
// on top at its middle.
bool loadingInSight(ui::VEDetailViewController* viewer) {
  ui::AlertView* alert = viewer->alertWaiting();
  if (!alert || !alert->isShown() || !alert->isVisible()) return false;
  QWidget* window = alert->window();
  QWidget* top = window->childAt(alert->mapTo(window, alert->rect().center()));
  return top && (top == alert || alert->isAncestorOf(top));
}

TEST_F(ViewerRecorderPlaybackTest, PlayAtATimeWithNoRecordingEndsInTheFailedStartWhateverTheRecorderAnswers) {
  // Channel 2 recorded today from 01:00 to 01:10; the user plays 02:00.
  const QDate today = QDate::currentDate();
  testpeers::MakerRecord record;
  record.year = today.year(), record.month = today.month(), record.day = today.day();
  record.startHour = 1, record.endHour = 1, record.endMinute = 10;
  fake.addRecord(2, record);
  auto recordText = [&](int hour) {
    const std::string day = std::to_string(record.year) + "," + std::to_string(record.month) + "," +
                            std::to_string(record.day) + ",";
    return day + std::to_string(hour) + ",0,0;" + day + std::to_string(hour) + ",10,0,0";
  };
  // The record lists answer what the test lists, once it lets them.
  struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    bool held = false;
    std::string listed;
    int answered = 0;
  };
  auto gate = std::make_shared<Gate>();
  fake.setCommandHandler("play/rectimelist", [gate](const FakeMakerRecorder::Request&) {
    std::unique_lock lock(gate->mutex);
    gate->changed.wait_for(lock, kWait, [&] { return !gate->held; });
    ++gate->answered;
    return std::optional<std::string>("start=0\r\ntotal=1\r\nrectime0=" + gate->listed + "\r\n");
  });
  auto hold = [gate](bool on) {
    std::lock_guard lock(gate->mutex);
    gate->held = on;
    gate->changed.notify_all();
  };
  enum class Stream { Recorded, Refused, Silent };
  struct Case {
    const char* answer;
    int listedHour;      // the record the recorder lists for the day
    bool answersInTime;  // the recorder answers before the viewer stops waiting
    Stream stream;       // what the recorder does with the stream request
  };
  const Case cases[] = {
      {"the minute lies in no record", 1, true, Stream::Recorded},
      {"a record is listed, but its stream ends at once", 2, true, Stream::Recorded},
      {"a record is listed, but its stream is refused", 2, true, Stream::Refused},
      {"a record is listed, but its stream stays silent", 2, true, Stream::Silent},
      {"no answer to the record list in time", 2, false, Stream::Recorded},
  };
  auto* viewer = openOnChannel(2);
  ASSERT_TRUE(viewer);
  const auto items = viewer->makerItems();
  auto* tile = viewer->tileOfSelectedChannel();
  ASSERT_TRUE(tile);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    {
      std::lock_guard lock(gate->mutex);
      gate->listed = recordText(c.listedHour);
    }
    timing->setDelay("viewer.loadingTimeout", c.answersInTime ? 30s : 2s);
    // (Only the playback stream: live pictures come back after the failed start.)
    fake.setStreamStatus(testpeers::MakerStream::Playback, c.stream == Stream::Refused ? 404 : 200,
                         c.stream == Stream::Refused ? "Not Found" : "OK");
    fake.setFault(
        testpeers::MakerStream::Playback,
        {c.stream == Stream::Silent ? MakerStreamFault::Kind::Stall : MakerStreamFault::Kind::None, 0});
    auto* selector = openSelector(viewer);
    ASSERT_TRUE(selector);
    selector->pickers()->timeHourPicker()->scrollToElement(2);
    selector->pickers()->timeMinPicker()->scrollToElement(0);
    hold(true);
    const size_t streams = playbackStreams();
    const int answered = gate->answered;
    QTest::mouseClick(selector->playButton(), Qt::LeftButton);
    // The user sees that the viewer waits for the recorder...
    EXPECT_TRUE(waitUntil([&] { return loadingInSight(viewer); }, kWait));
    if (c.answersInTime) hold(false);
    // ...and then that the playback did not start: no wait, no progress bar,
    // the playback items off, Play shown.
    EXPECT_TRUE(waitUntil([&] { return !viewer->alertWaiting()->isShown(); }, kWait));
    EXPECT_TRUE(waitUntil([&] { return !tile->isDisplayPlayback() && !items.play->isEnabled(); }, kWait));
    hold(false);
    if (!c.answersInTime) {  // the late answer has gone out
      EXPECT_TRUE(waitUntil(
          [&] {
            std::lock_guard lock(gate->mutex);
            return gate->answered > answered;
          },
          kWait));
    }
    spinFor(300ms);
    drainMainQueue();
    EXPECT_FALSE(viewer->alertWaiting()->isShown());
    EXPECT_FALSE(tile->isDisplayPlayback());
    EXPECT_EQ(viewer->playbackMediaItem(), items.play);
    for (QAction* item : {items.play, items.pause, items.stepNext, items.fastForward})
      EXPECT_FALSE(item->isEnabled());
    EXPECT_EQ(viewer->selectedChannel()->ErrorMessage(), std::nullopt);
    // An answer after the viewer stopped waiting starts no playback.
    if (!c.answersInTime) {
      EXPECT_EQ(playbackStreams(), streams);
    }
  }
}

TEST_F(ViewerRecorderPlaybackTest, AStepAndThePlayRightAfterItKeepTheirOrderAtTheRecorderAndInTheToolbar) {
  fake.setFrameInterval(200ms);
  auto* viewer = startRecordingOfMinutes(30);
  ASSERT_TRUE(viewer);
  const auto items = viewer->makerItems();
  items.pause->trigger();
  ASSERT_TRUE(waitUntil([&] { return fake.playbackPaused() && !items.fastForward->isEnabled(); }, kWait));

  // The recorder takes its time over the step's position command, and the user
  // presses play while it does.
  fake.setCommandHandler("play/timeslider", [](const FakeMakerRecorder::Request&) {
    std::this_thread::sleep_for(300ms);
    return std::optional<std::string>("status=1\r\n");
  });
  const size_t plays = fake.requestCount("play/opplay");
  items.stepNext->trigger();
  ASSERT_EQ(viewer->playbackMediaItem(), items.play);
  items.play->trigger();
  ASSERT_TRUE(waitUntil([&] { return fake.requestCount("play/opplay") > plays; }, kWait));

  // Pause, position, play reach the recorder in that order, and it plays.
  std::vector<std::string> order;
  for (const auto& request : fake.requests())
    if (request.path == "play/oppause" || request.path == "play/timeslider" || request.path == "play/opplay")
      order.push_back(request.path);
  ASSERT_GE(order.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(order.end() - 3, order.end()),
            (std::vector<std::string>{"play/oppause", "play/timeslider", "play/opplay"}));
  // (The recorder notes its state right after it records the request.)
  EXPECT_TRUE(waitUntil([&] { return !fake.playbackPaused(); }, kWait));
  // The last report is the play's: no pause report of the step comes after it.
  ASSERT_TRUE(waitUntil([&] { return items.fastForward->isEnabled(); }, kWait));
  spinFor(600ms);
  EXPECT_EQ(viewer->playbackMediaItem(), items.pause);
  EXPECT_TRUE(items.fastForward->isEnabled());
}

TEST_F(ViewerRecorderPlaybackTest, PanTiltStepsReachTheRecorderAsItsRequests) {
  // Channels that turn and zoom, one step per request.
  fake.setCommandHandler("config/ptzinfo", [](const FakeMakerRecorder::Request& request) {
    const auto id = request.query.count("avdevid") ? request.query.at("avdevid") : std::string("0");
    return std::optional<std::string>(
        "avdevid=" + id + "\r\ndirectionways=8\r\nzoom=1\r\noneshotdiretion=1\r\nmovespeed=1,8\r\n");
  });
  auto* viewer = openOnChannel(3);
  ASSERT_TRUE(viewer);
  const auto channel = std::dynamic_pointer_cast<recorders::RyxNVRChannel>(viewer->selectedChannel());
  ASSERT_TRUE(channel);
  const std::string input = std::to_string(channel->inputNumber());
  auto steps = [&] {
    std::vector<std::string> directions;
    for (const auto& request : fake.requests()) {
      if (request.path != "config/ptzdirection") continue;
      EXPECT_EQ(request.query.at("avdevid"), input);
      directions.push_back(request.query.at("direction"));
    }
    return directions;
  };
  viewer->panLeft();
  viewer->tiltUp();
  viewer->zoomIn();
  ASSERT_TRUE(waitUntil([&] { return steps().size() >= 3u; }, kWait));
  // Three different movements, in the order pressed.
  const auto directions = steps();
  EXPECT_NE(directions[0], directions[1]);
  EXPECT_NE(directions[1], directions[2]);
}

// A playback belongs to the channel shown. Paged away from it (a finger or the
// mouse dragging the grid, the page control), it ends as when the user leaves
// it: the recorder's playback connection closes, the channel now shown moves
// at once under the live toolbar, and back on the played channel its live
// pictures move under the live toolbar with no progress bar left on its tile.
TEST_F(ViewerRecorderPlaybackTest, APlaybackEndsWhenItsChannelIsPagedAwayAndTheChannelShownIsLive) {
  enum class Paging { Finger, Mouse, PageControl };
  struct Case {
    const char* what;
    Paging paging;
  };
  const Case cases[] = {
      {"a finger swipes the grid", Paging::Finger},
      {"the mouse drags the grid", Paging::Mouse},
      {"the page control is clicked", Paging::PageControl},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Thirty minutes of CH1, a second of it every 100 ms: three minutes of playback.
    fake.setFrameInterval(100ms);
    auto* viewer = startRecordingOfMinutes(30, true, 1);
    ASSERT_TRUE(viewer);
    auto* played = viewer->tileOfSelectedChannel();
    ASSERT_TRUE(played);
    // (The "Loading" alert goes with the start report; while up, it takes the touches.)
    ASSERT_TRUE(
        waitUntil([&] { return played->isDisplayPlayback() && !viewer->alertWaiting()->isShown(); }, kWait));
    ASSERT_EQ(fake.openStreams(testpeers::MakerStream::Playback), 1);
    const size_t logins = fake.requestCount("live/getid");
    // One page on (+1) or back (-1), as the case says.
    const auto turnPage = [&](int direction) {
      ui::UIDeviceView* grid = viewer->contentView();
      ui::UIPageControl* pager = viewer->pager();
      switch (c.paging) {
        case Paging::Finger:
        case Paging::Mouse:
          testui::swipeGrid(grid, -direction * grid->width() * 3 / 4,
                            c.paging == Paging::Finger ? testui::Finger::Touch : testui::Finger::Mouse);
          break;
        case Paging::PageControl:
          QTest::mouseClick(pager, Qt::LeftButton, {},
                            QPoint(pager->width() * (direction > 0 ? 3 : 1) / 4, pager->height() / 2));
          break;
      }
    };

    turnPage(+1);
    ASSERT_EQ(viewer->contentView()->currentPageIndex(), 1);
    ASSERT_EQ(viewer->selectedChannel(), device->Channels()[1]);
    auto* shown = viewer->tileOfSelectedChannel();
    ASSERT_TRUE(shown);
    EXPECT_TRUE(picturesMove(shown, 2s));
    EXPECT_TRUE(showsLiveToolbar(viewer));
    EXPECT_FALSE(viewer->doingPlayback());
    EXPECT_FALSE(shown->isDisplayPlayback());
    EXPECT_TRUE(waitUntil([&] { return fake.openStreams(testpeers::MakerStream::Playback) == 0; }, kWait));

    turnPage(-1);
    ASSERT_EQ(viewer->contentView()->currentPageIndex(), 0);
    ASSERT_EQ(viewer->selectedChannel(), device->Channels()[0]);
    ASSERT_EQ(viewer->tileOfSelectedChannel(), played);
    EXPECT_FALSE(played->isDisplayPlayback());
    EXPECT_FALSE(played->playbackProgressBar()->isVisible());
    EXPECT_TRUE(picturesMove(played, kWait));
    EXPECT_TRUE(showsLiveToolbar(viewer));
    // Live came back on the same login, and nothing played again.
    EXPECT_EQ(fake.requestCount("live/getid"), logins);
    EXPECT_EQ(fake.openStreams(testpeers::MakerStream::Playback), 0);
    EXPECT_EQ(viewer->selectedChannel()->ErrorMessage(), std::nullopt);
    ASSERT_TRUE(startOver());
  }
}

// Play at a minute with no recording: the picture says so in the string
// table's words for a few seconds, then the text goes and live pictures go on
// under the live toolbar.
TEST_F(ViewerRecorderPlaybackTest, PlayAtAMinuteWithNoRecordingSaysSoOverThePictureThenLiveGoesOn) {
  timing->setDelay("viewer.startFailureNotice", 3s);
  auto* viewer = openOnChannel(2);
  ASSERT_TRUE(viewer);
  ASSERT_TRUE(waitUntil([&] { return fake.openStreams(testpeers::MakerStream::Live) == 1; }, kWait));
  auto* tile = viewer->tileOfSelectedChannel();
  ASSERT_TRUE(tile);
  ui::NoticeOverlay* notice = viewer->startFailureNotice();
  ASSERT_TRUE(notice);
  EXPECT_FALSE(notice->isVisible());

  // 10:00 on a day the recorder has nothing for.
  const double start = double(FakeMakerRecorder::localSeconds(2026, 5, 5, 10, 0));
  viewer->PVPlaybackController_StartPlay(platform::fromSecondsSince1970(start),
                                         platform::fromSecondsSince1970(start + 60), 60);
  ASSERT_TRUE(waitUntil([&] { return notice->isShowing() && !viewer->alertWaiting()->isShown(); }, kWait));
  EXPECT_EQ(notice->text().toStdString(), "No recording at this time.");
  EXPECT_TRUE(testui::noticePainted(*notice));
  // Over the picture.
  const QRect picture(tile->ChannelView()->mapTo(viewerWindow, QPoint(0, 0)), tile->ChannelView()->size());
  EXPECT_TRUE(picture.contains(notice->boxRect().translated(notice->mapTo(viewerWindow, QPoint(0, 0)))));

  EXPECT_TRUE(waitUntil([&] { return !notice->isVisible(); }, kWait));
  EXPECT_TRUE(picturesMove(tile, kWait));
  EXPECT_TRUE(showsLiveToolbar(viewer));
  EXPECT_FALSE(tile->isDisplayPlayback());
  EXPECT_EQ(fake.openStreams(testpeers::MakerStream::Playback), 0);
}
