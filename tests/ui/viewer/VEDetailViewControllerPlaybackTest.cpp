// The viewer's playback control against devices of our own: the three start
// paths, the maker and Dynacolor-platform toolbars, the recorders' reports
// mirrored in the toolbar and the tile's progress bar, the time-code
// conversion, the "Loading" alert that gives up when no report comes, the
// reason of a failed start over the picture, and a playback that ends when its
// channel is no longer shown.
#include <gtest/gtest.h>

#include <QAction>
#include <QTest>
#include <cstdlib>
#include <ctime>
#include <thread>

#include "tests/support/EventLoop.h"
#include "tests/support/TestTiming.h"
#include "tests/support/TimeZone.h"
#include "tests/ui/NoticePainted.h"
#include "tests/ui/ViewerFakes.h"
#include "tests/ui/viewer/ViewerWindowFixture.h"
#include "ui/grid/PlaybackProgressSlider.h"
#include "ui/grid/UIChannelScrollView.h"
#include "ui/kit/AlertView.h"
#include "ui/kit/Idiom.h"
#include "ui/kit/NavigationStack.h"
#include "ui/kit/NoticeOverlay.h"
#include "ui/kit/StringTable.h"
#include "ui/kit/Toolbar.h"
#include "ui/kit/UIPageControl.h"
#include "ui/viewer/VEDetailViewController.h"

using namespace std::chrono_literals;
using testsupport::drainMainQueue;
using testsupport::spinFor;
using testsupport::TimeZone;
using testsupport::waitUntil;
using testui::CommandLog;
using testui::FakeDuvoRecorder;
using testui::FakeMakerRecorder;
using ui::VEDetailViewController;

namespace {

constexpr auto kWait = 10000ms;

// Converts seconds since 1970 to the platform's time point. Every report below uses round values
// such as 1'700'000'000, so the bar's bounds can be checked against the same integers.
platform::TimePoint at(double seconds) {
  return platform::fromSecondsSince1970(seconds);
}

// Waits until the log holds `expected` (commands run on a queue of their own).
::testing::AssertionResult logs(const CommandLog& log, const std::vector<std::string>& expected) {
  // The whole command sequence must match, so an extra, missing or reordered command fails. On
  // timeout the message lists each command the log held, in brackets, so the failure shows what
  // actually ran.
  if (waitUntil([&] { return log.commands() == expected; }, kWait)) return ::testing::AssertionSuccess();
  auto failure = ::testing::AssertionFailure() << "the log holds:";
  for (const auto& each : log.commands()) failure << " [" << each << "]";
  return failure;
}

class ViewerPlaybackTest : public testui::ViewerWindowFixture {
 protected:
  // Every viewer in this suite is laid out as on a phone. The page-control clicks and toolbar
  // contents checked below assume that layout.
  void SetUp() override { ui::setIdiom(ui::Idiom::Phone); }

  // A maker viewer on channel 2 whose set-up command has run; the log is empty.
  VEDetailViewController* openMaker(FakeMakerRecorder& maker) {
    // maker.channels[1] is the channel whose commands the log writes with "2", as the set-up
    // command shows.
    auto* viewer = open(maker.device, maker.channels[1]);
    EXPECT_TRUE(logs(maker.source->log, {"checkRecordingMode 2"}));
    // Clearing after the set-up command means each test's expected log starts with the commands
    // that test itself caused.
    maker.source->log.clear();
    return viewer;
  }

  static bool loadingShown(VEDetailViewController& viewer) {
    // Pending events are processed before the alert is read, so a show or hide that was posted but
    // not yet applied is counted. The null check covers a viewer that has not yet made the alert.
    QCoreApplication::processEvents();
    return viewer.alertWaiting() && viewer.alertWaiting()->isShown();
  }
};

TEST_F(ViewerPlaybackTest, TabletSelectorStartsAndTheStartReportSetsTheBarAndEndsLoading) {
  FakeMakerRecorder maker(4);
  auto* viewer = openMaker(maker);
  const auto items = viewer->makerItems();

  // This is the tablet selector's path, with a null sender. The span is one hour, and the interval
  // passed (3600) matches end minus start.
  viewer->playbackControlViewController2StartPlay(nullptr, at(1'700'000'000), at(1'700'003'600), 3600);
  EXPECT_TRUE(waitUntil([&] { return loadingShown(*viewer); }, kWait));
  EXPECT_TRUE(viewer->doingPlayback());
  EXPECT_EQ(viewer->lastSelectedTimeInterval(), 3600);
  // The viewer keeps the requested span as soon as it is asked, before any report arrives.
  EXPECT_EQ(viewer->lastSelectedStartDate(), at(1'700'000'000));
  // The maker items wait for the start report.
  for (QAction* item : {items.play, items.pause, items.stepNext, items.stepPrev, items.fastForward,
                        items.fastReverse, viewer->playSpeed()})
    EXPECT_FALSE(item->isEnabled());
  EXPECT_TRUE(logs(maker.source->log, {"startPlayback 2"}));
  // No command ran on the test's own thread; each went through the channel's queue.
  EXPECT_FALSE(maker.source->log.anyOn(std::this_thread::get_id()));

  // Reports take the channel index (0 here), not the "2" that the log writes.
  viewer->deviceOnPlaybackStartPlay(maker.device, 0, at(1'700'000'000), at(1'700'003'600));
  EXPECT_TRUE(waitUntil([&] { return !loadingShown(*viewer); }, kWait));
  auto* tile = viewer->tileOfSelectedChannel();
  ASSERT_TRUE(tile);
  EXPECT_TRUE(tile->isDisplayPlayback());
  // The bar's range is the reported span, 1'700'000'000 to 1'700'003'600. Its value starts at the
  // span's beginning.
  EXPECT_EQ(tile->playbackProgressBar()->minimumValue(), 1'700'000'000u);
  EXPECT_EQ(tile->playbackProgressBar()->maximumValue(), 1'700'003'600u);
  EXPECT_EQ(tile->playbackProgressBar()->value(), 1'700'000'000u);
  EXPECT_EQ(viewer->playbackMediaItem(), items.pause);
  EXPECT_TRUE(viewer->toolbarPlayback()->items().contains(items.pause));
  for (QAction* item : {items.play, items.pause, items.stepNext, items.stepPrev, items.fastForward,
                        items.fastReverse, viewer->playSpeed()})
    EXPECT_TRUE(item->isEnabled());
  // While a playback shows, the pan-tilt and zoom panels are hidden.
  EXPECT_FALSE(viewer->ptzPanel()->isVisible());
  EXPECT_FALSE(viewer->zoomPanel()->isVisible());

  // A second request replaces the first playback: no stop, so no live stream
  // between the two.
  viewer->playbackControlViewController2StartPlay(nullptr, at(1'700'010'000), at(1'700'013'600), 3600);
  // Exactly two starts and no stop between them.
  EXPECT_TRUE(logs(maker.source->log, {"startPlayback 2", "startPlayback 2"}));
}

TEST_F(ViewerPlaybackTest, PhoneSelectorStartsAndAFailureReportHidesTheBarAndDisablesTheItems) {
  FakeMakerRecorder maker(4);
  auto* viewer = openMaker(maker);
  const auto items = viewer->makerItems();
  viewer->PVPlaybackController_StartPlay(at(1'700'000'000), at(1'700'000'600), 600);
  EXPECT_TRUE(waitUntil([&] { return loadingShown(*viewer); }, kWait));
  EXPECT_EQ(viewer->lastSelectedTimeInterval(), 600);
  EXPECT_TRUE(logs(maker.source->log, {"startPlayback 2"}));
  viewer->deviceOnPlaybackStartPlay(maker.device, 0, at(1'700'000'000), at(1'700'000'600));
  auto* tile = viewer->tileOfSelectedChannel();
  ASSERT_TRUE(tile);
  ASSERT_TRUE(tile->isDisplayPlayback());

  // A second start on a channel that already shows playback raises the alert again. The failure
  // with reason 2 then clears it and hides the bar.
  viewer->PVPlaybackController_StartPlay(at(1'700'000'000), at(1'700'000'600), 600);
  EXPECT_TRUE(waitUntil([&] { return loadingShown(*viewer); }, kWait));
  viewer->deviceOnPlaybackStartPlayFail(maker.device, 0, 2);
  EXPECT_TRUE(waitUntil([&] { return !loadingShown(*viewer); }, kWait));
  EXPECT_FALSE(tile->isDisplayPlayback());
  // The speed label item is left out here: only the six media items are required to be disabled
  // after a failure.
  for (QAction* item :
       {items.play, items.pause, items.stepNext, items.stepPrev, items.fastForward, items.fastReverse})
    EXPECT_FALSE(item->isEnabled());
}

TEST_F(ViewerPlaybackTest, AFailedStartSaysWhyOverThePictureInTheStringTablesWords) {
  struct Case {
    const char* language;
    int reason;
    const char* text;
  };
  // Reason codes 1 to 3 each have their own text. The "es" case shows the string table is
  // consulted at the time of the failure, in the language set then.
  const Case cases[] = {
      {"en", 1, "The recorder refused the playback."},
      {"en", 2, "No recording at this time."},
      {"en", 3, "The connection to the recorder failed."},
      {"es", 2, "No hay grabación a esta hora."},
  };
  // The language in force is saved so it can be restored after the loop. The loop uses only
  // EXPECTs, so that restore is always reached.
  const QString language = ui::StringTable::language();
  FakeMakerRecorder maker(4);
  auto* viewer = openMaker(maker);
  ui::NoticeOverlay* notice = viewer->startFailureNotice();
  ASSERT_TRUE(notice);
  EXPECT_FALSE(notice->isVisible());
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.language) + " " + std::to_string(c.reason));
    ui::StringTable::setLanguage(c.language);
    viewer->PVPlaybackController_StartPlay(at(1'700'000'000), at(1'700'000'600), 600);
    EXPECT_TRUE(waitUntil([&] { return loadingShown(*viewer); }, kWait));
    viewer->deviceOnPlaybackStartPlayFail(maker.device, 2, c.reason);
    EXPECT_TRUE(waitUntil([&] { return !loadingShown(*viewer); }, kWait));
    EXPECT_EQ(notice->text().toStdString(), c.text);
    // Beyond having the right text, the notice must actually have been painted.
    EXPECT_TRUE(testui::noticePainted(*notice));
  }
  ui::StringTable::setLanguage(language);
}

// Paged away from the channel it plays (here with the page control), a
// playback ends as when the user leaves it: the source goes back to live and
// the channel now shown has the live toolbar. Reports of the playback's start
// that come after that apply to no channel.
TEST_F(ViewerPlaybackTest, APlaybackPagedAwayFromEndsAndItsLateReportsApplyToNoChannel) {
  FakeMakerRecorder maker(4);
  auto* viewer = openMaker(maker);
  const auto items = viewer->makerItems();
  // The played tile is kept so it can be checked after paging away, when another tile is the
  // selected one.
  auto* played = viewer->tileOfSelectedChannel();
  ASSERT_TRUE(played);
  viewer->PVPlaybackController_StartPlay(at(1'700'000'000), at(1'700'000'600), 600);
  ASSERT_TRUE(logs(maker.source->log, {"startPlayback 2"}));
  viewer->deviceOnPlaybackStartPlay(maker.device, 2, at(1'700'000'000), at(1'700'000'600));
  ASSERT_TRUE(played->isDisplayPlayback());
  // A rotation shows the same channel: its playback goes on.
  window->resize(kPhone.height(), kPhone.width());
  spinFor(100ms);
  window->resize(kPhone);
  spinFor(100ms);
  EXPECT_EQ(viewer->selectedChannel(), maker.channels[1]);
  EXPECT_TRUE(played->isDisplayPlayback());
  EXPECT_TRUE(viewer->doingPlayback());
  EXPECT_EQ(maker.source->log.commands(), std::vector<std::string>{"startPlayback 2"});

  ui::UIPageControl* pager = viewer->pager();
  // A click at three quarters of the pager's width turns one page forward; the next line asserts
  // the new channel.
  QTest::mouseClick(pager, Qt::LeftButton, {}, QPoint(pager->width() * 3 / 4, pager->height() / 2));
  ASSERT_EQ(viewer->selectedChannel(), maker.channels[2]);
  EXPECT_TRUE(logs(maker.source->log, {"startPlayback 2", "stopPlayback 0"}));
  // The live toolbar has no play, pause or step item but does have the sound and recording
  // switches.
  const auto liveToolbar = [&] {
    const auto shown = viewer->toolbarPlayback()->items();
    return !shown.contains(items.play) && !shown.contains(items.pause) && !shown.contains(items.stepNext) &&
           shown.contains(viewer->soundModeItem()) && shown.contains(viewer->recordingModeItem());
  };
  EXPECT_TRUE(liveToolbar());
  EXPECT_FALSE(viewer->doingPlayback());
  EXPECT_FALSE(played->isDisplayPlayback());

  // The start of that playback, reported late, and then its failure.
  viewer->deviceOnPlaybackStartPlay(maker.device, 2, at(1'700'000'000), at(1'700'000'600));
  for (auto* tile : viewer->contentView()->channelViews()) EXPECT_FALSE(tile->isDisplayPlayback());
  EXPECT_TRUE(liveToolbar());
  EXPECT_FALSE(viewer->doingPlayback());
  // A late failure report shows no notice either, because its playback no longer belongs to any
  // channel.
  viewer->deviceOnPlaybackStartPlayFail(maker.device, 2, 2);
  EXPECT_TRUE(liveToolbar());
  EXPECT_FALSE(viewer->startFailureNotice()->isVisible());
  // A playback asked for on the channel shown is its own.
  viewer->PVPlaybackController_StartPlay(at(1'700'000'000), at(1'700'000'600), 600);
  // Index 3 is the channel now shown, so this report applies.
  viewer->deviceOnPlaybackStartPlay(maker.device, 3, at(1'700'000'000), at(1'700'000'600));
  EXPECT_TRUE(viewer->tileOfSelectedChannel()->isDisplayPlayback());
  EXPECT_TRUE(viewer->toolbarPlayback()->items().contains(items.pause));
}

TEST_F(ViewerPlaybackTest, PlayAndPauseReportsSwapTheItemsAndPauseHoldsTheSpeedButtons) {
  FakeMakerRecorder maker(4);
  auto* viewer = openMaker(maker);
  const auto items = viewer->makerItems();
  viewer->playbackControlViewController2StartPlay(nullptr, at(1'700'000'000), at(1'700'000'600), 600);
  // (The start goes out on the channel's command queue: it is in the log before the log is cleared below.)
  ASSERT_TRUE(logs(maker.source->log, {"startPlayback 2"}));
  viewer->deviceOnPlaybackStartPlay(maker.device, 0, at(1'700'000'000), at(1'700'000'600));
  // The label is set to 4X so the pause report below can be seen resetting it to 1X.
  viewer->playSpeed()->setText("4X");

  // A pause report swaps the item to Play, resets the label to 1X and disables both speed buttons.
  // A play report undoes all three.
  viewer->deviceOnPlaybackPause(maker.device, 0);
  EXPECT_EQ(viewer->playbackMediaItem(), items.play);
  EXPECT_TRUE(viewer->toolbarPlayback()->items().contains(items.play));
  EXPECT_FALSE(viewer->toolbarPlayback()->items().contains(items.pause));
  EXPECT_EQ(viewer->playSpeed()->text(), "1X");
  EXPECT_FALSE(items.fastForward->isEnabled());
  EXPECT_FALSE(items.fastReverse->isEnabled());

  viewer->deviceOnPlaybackPlay(maker.device, 0);
  EXPECT_EQ(viewer->playbackMediaItem(), items.pause);
  EXPECT_TRUE(viewer->toolbarPlayback()->items().contains(items.pause));
  EXPECT_TRUE(items.fastForward->isEnabled());
  EXPECT_TRUE(items.fastReverse->isEnabled());

  // The play-pause item sends the command and swaps at once; the recorder's
  // report follows.
  maker.source->log.clear();
  // Triggering the item swaps it at once, without waiting for a report. The commands then reach
  // the log in trigger order.
  items.pause->trigger();
  EXPECT_EQ(viewer->playbackMediaItem(), items.play);
  items.play->trigger();
  EXPECT_EQ(viewer->playbackMediaItem(), items.pause);
  items.stepNext->trigger();
  items.stepPrev->trigger();
  EXPECT_TRUE(logs(maker.source->log, {"pausePlayback 0", "resumePlayback 0", "stepNext 0", "stepPrev 0"}));
  EXPECT_FALSE(maker.source->log.anyOn(std::this_thread::get_id()));
}

TEST_F(ViewerPlaybackTest, SpeedReportsShowTheirLabelAndOtherSpeedsChangeNothing) {
  FakeMakerRecorder maker(2);
  auto* viewer = openMaker(maker);
  struct Case {
    int speed;
    QString before, after;
  } cases[] = {
      {8000, "1X", "8X"}, {32000, "1X", "32X"}, {1000, "4X", "1X"}, {3000, "2X", "2X"}, {0, "16X", "16X"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.speed);
    viewer->playSpeed()->setText(c.before);
    viewer->deviceOnPlaybackSpeed(maker.device, 0, c.speed);
    EXPECT_EQ(viewer->playSpeed()->text(), c.after);
  }
}

TEST_F(ViewerPlaybackTest, FasterAndSlowerSendTheNextSpeedAndNothingPastEitherEnd) {
  FakeMakerRecorder maker(2);
  auto* viewer = openMaker(maker);
  const auto items = viewer->makerItems();
  viewer->enableMediaButtonsForApproTypeNVR();
  struct Case {
    QString label;
    bool forward;
    const char* sent;  // none: nothing
  } cases[] = {
      {"4X", true, "speed 8000 0"},   {"4X", false, "speed 2000 0"}, {"1X", true, "speed 2000 0"},
      {"16X", true, "speed 32000 0"}, {"32X", true, nullptr},        {"1X", false, nullptr},
      {"3X", true, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE((c.label + (c.forward ? " forward" : " reverse")).toStdString());
    maker.source->log.clear();
    viewer->playSpeed()->setText(c.label);
    (c.forward ? items.fastForward : items.fastReverse)->trigger();
    // A step given afterwards runs after whatever the speed button sent.
    items.stepNext->trigger();
    // The expected log holds the sent speed, when the case has one, then the step.
    std::vector<std::string> expected;
    if (c.sent) expected.push_back(c.sent);
    expected.push_back("stepNext 0");
    EXPECT_TRUE(logs(maker.source->log, expected));
    // The label waits for the recorder's report.
    EXPECT_EQ(viewer->playSpeed()->text(), c.label);
  }
}

TEST_F(ViewerPlaybackTest, TimeCodesMoveTheBarAndTheStopReportEndsThePlayback) {
  FakeMakerRecorder maker(2);
  auto* viewer = openMaker(maker);
  const auto items = viewer->makerItems();
  // Before any request time codes are not shown.
  viewer->deviceOnTimecode(maker.device, 0, 1'700'000'100);
  auto* tile = viewer->tileOfSelectedChannel();
  ASSERT_TRUE(tile);
  EXPECT_EQ(tile->playbackProgressBar()->value(), 0u);

  viewer->playbackControlViewController2StartPlay(nullptr, at(1'700'000'000), at(1'700'000'600), 600);
  viewer->deviceOnPlaybackStartPlay(maker.device, 0, at(1'700'000'000), at(1'700'000'600));
  viewer->deviceOnTimecode(maker.device, 0, 1'700'000'100);
  // The bar shows the converted value, not the raw time code; ViewerTimecodeTest below checks that
  // conversion.
  EXPECT_EQ(tile->playbackProgressBar()->value(),
            VEDetailViewController::progressValueOfTimecode(1'700'000'100));

  // The end of the recording: the screen is live again, its toolbar the live
  // one (sound and recording switches) with Play kept for the next playback.
  viewer->deviceOnPlaybackStop(maker.device, 0);
  EXPECT_FALSE(tile->isDisplayPlayback());
  EXPECT_FALSE(viewer->doingPlayback());
  EXPECT_EQ(viewer->playbackMediaItem(), items.play);
  EXPECT_FALSE(items.play->isEnabled());
  const auto shown = viewer->toolbarPlayback()->items();
  EXPECT_FALSE(shown.contains(items.play));
  EXPECT_TRUE(shown.contains(viewer->soundModeItem()));
  EXPECT_TRUE(shown.contains(viewer->recordingModeItem()));
}

TEST_F(ViewerPlaybackTest, AStartReportWithoutATileStillEndsLoading) {
  FakeMakerRecorder maker(4);
  // With no channel the viewer opens on a two-by-two grid and has no selected tile. The alert is
  // raised directly instead of through a start.
  auto* viewer = open(maker.device, nullptr);  // two by two
  viewer->showLoadingHud();
  EXPECT_TRUE(waitUntil([&] { return loadingShown(*viewer); }, kWait));
  // Even with no tile to show it, the start report still ends the loading alert.
  viewer->deviceOnPlaybackStartPlay(maker.device, 0, at(1'700'000'000), at(1'700'000'600));
  EXPECT_TRUE(waitUntil([&] { return !loadingShown(*viewer); }, kWait));
}

TEST_F(ViewerPlaybackTest, LoadingGivesUpWhenTheRecorderNeverReportsAndTakesTheFailureSteps) {
  // The timeout is 300 ms here, so the unanswered request below fails quickly.
  testsupport::TestTiming::Installed timing(1.0);
  timing->setDelay("viewer.loadingTimeout", 300ms);
  FakeMakerRecorder maker(2);
  auto* viewer = openMaker(maker);
  const auto items = viewer->makerItems();
  viewer->playbackControlViewController2StartPlay(nullptr, at(1'700'000'000), at(1'700'000'600), 600);
  viewer->deviceOnPlaybackStartPlay(maker.device, 0, at(1'700'000'000), at(1'700'000'600));
  auto* tile = viewer->tileOfSelectedChannel();
  ASSERT_TRUE(tile && tile->isDisplayPlayback());

  // A second request that the recorder never answers.
  viewer->playbackControlViewController2StartPlay(nullptr, at(1'700'001'000), at(1'700'001'600), 600);
  EXPECT_TRUE(waitUntil([&] { return loadingShown(*viewer); }, kWait));
  // The alert going away without any report shows the timeout fired. Its failure steps are the
  // same as for a failure report: bar hidden and items off.
  EXPECT_TRUE(waitUntil([&] { return !loadingShown(*viewer); }, kWait));
  EXPECT_FALSE(tile->isDisplayPlayback());
  EXPECT_FALSE(items.play->isEnabled());
  EXPECT_FALSE(items.fastForward->isEnabled());

  // An answered request stops the clock: the alert goes with the report, and
  // no failure steps follow later.
  viewer->playbackControlViewController2StartPlay(nullptr, at(1'700'002'000), at(1'700'002'600), 600);
  EXPECT_TRUE(waitUntil([&] { return loadingShown(*viewer); }, kWait));
  viewer->deviceOnPlaybackStartPlay(maker.device, 0, at(1'700'002'000), at(1'700'002'600));
  EXPECT_TRUE(waitUntil([&] { return !loadingShown(*viewer); }, kWait));
  // Twice the 300 ms timeout. A timer still running after the answered request would have fired by
  // now and undone the playback.
  spinFor(600ms);
  EXPECT_TRUE(tile->isDisplayPlayback());
  EXPECT_TRUE(items.play->isEnabled());
}

TEST_F(ViewerPlaybackTest, DynacolorToolbarStartsPlaysPausesAndShowsTheRecordersSpeedAnswer) {
  FakeDuvoRecorder duvo(2);
  auto* viewer = open(duvo.device, duvo.channels[0]);
  // On this device, opening the viewer sends a stop first; it is cleared so the log shows only
  // this test's commands.
  ASSERT_TRUE(logs(duvo.source->log, {"stopPlayback 0"}));
  duvo.source->log.clear();
  const auto media = viewer->mediaItems();
  EXPECT_FALSE(media.play->isEnabled());

  // The Dynacolor-platform selector calls from a global-queue thread.
  std::thread selector([&] {
    viewer->playbackControlViewControllerDoPlaybackFromStartTime(nullptr, at(1'700'000'000),
                                                                 at(1'700'000'900));
  });
  selector.join();
  EXPECT_TRUE(waitUntil([&] { return viewer->doingPlayback(); }, kWait));
  EXPECT_EQ(viewer->lastSelectedTimeInterval(), 900);
  EXPECT_TRUE(logs(duvo.source->log, {"stopPlayback 0", "startPlayback 0"}));
  EXPECT_EQ(viewer->mediaPlayActionItem(), media.pause);
  // Unlike the maker path, every media item is enabled here without a separate start report.
  for (QAction* item : {media.play, media.pause, media.stop, media.fastForward, media.rewind})
    EXPECT_TRUE(item->isEnabled());
  EXPECT_TRUE(viewer->toolbarPlayback()->items().contains(media.pause));

  media.pause->trigger();
  EXPECT_EQ(viewer->mediaPlayActionItem(), media.play);
  media.play->trigger();
  EXPECT_EQ(viewer->mediaPlayActionItem(), media.pause);
  EXPECT_TRUE(
      logs(duvo.source->log, {"stopPlayback 0", "startPlayback 0", "pausePlayback 0", "resumePlayback 0"}));

  // No answer leaves the label; an answer shows on it.
  viewer->playSpeed()->setText("1X");
  media.fastForward->trigger();
  // With no answer set, the command still goes out. The 50 ms pause gives a wrongly applied label
  // time to show.
  EXPECT_TRUE(waitUntil([&] { return duvo.source->log.count("ffPlayback 0") == 1; }, kWait));
  spinFor(50ms);
  EXPECT_EQ(viewer->playSpeed()->text(), "1X");
  // Whatever text the recorder answers is shown on the label unchanged.
  duvo.source->setSpeedAnswer("FF 4X");
  media.fastForward->trigger();
  EXPECT_TRUE(waitUntil([&] { return viewer->playSpeed()->text() == "FF 4X"; }, kWait));
  duvo.source->setSpeedAnswer("RW 2X");
  media.rewind->trigger();
  EXPECT_TRUE(waitUntil([&] { return viewer->playSpeed()->text() == "RW 2X"; }, kWait));

  media.stop->trigger();
  EXPECT_EQ(viewer->mediaPlayActionItem(), media.play);
  EXPECT_FALSE(media.play->isEnabled());
  // The stop item sends a second "stopPlayback 0" after the one made at opening.
  EXPECT_TRUE(waitUntil([&] { return duvo.source->log.count("stopPlayback 0") == 2; }, kWait));
  EXPECT_FALSE(duvo.source->log.anyOn(std::this_thread::get_id()));
}

// ---- time codes -----------------------------------------------------------------------

uint64_t utc(int year, int month, int day, int hour, int minute, int second) {
  // timegm reads the fields as UTC, unlike mktime, so the expected values do not depend on the
  // zone each case sets.
  std::tm fields{};
  fields.tm_year = year - 1900;
  fields.tm_mon = month - 1;
  fields.tm_mday = day;
  fields.tm_hour = hour;
  fields.tm_min = minute;
  fields.tm_sec = second;
  return uint64_t(timegm(&fields));
}

TEST(ViewerTimecodeTest, TheUtcReadingOfATimeCodeIsShownAsTheSameLocalReading) {
  struct Case {
    const char* zone;
    uint64_t timecode;
    // A time code's UTC wall reading is shown as the same reading in local time. In Berlin summer
    // (UTC+2), a 12:00 reading becomes 10:00 UTC; in January (UTC+1), 23:30:05 becomes 22:30:05.
    // In New York summer (UTC-4), 12:00 becomes 16:00. A reading skipped when clocks go forward,
    // such as 02:30, gives 0, while 03:30 that morning is 07:30 UTC.
    uint64_t value;  // 0: the reading does not exist in that zone
  } cases[] = {
      {"UTC", utc(2026, 6, 1, 12, 0, 0), utc(2026, 6, 1, 12, 0, 0)},
      // Summer time, two hours east of UTC: local 12:00 is 10:00 UTC.
      {"Europe/Berlin", utc(2026, 6, 1, 12, 0, 0), utc(2026, 6, 1, 10, 0, 0)},
      {"Europe/Berlin", utc(2026, 1, 15, 23, 30, 5), utc(2026, 1, 15, 22, 30, 5)},
      // 02:30 on the morning the clocks go forward never happens there.
      {"Europe/Berlin", utc(2026, 3, 29, 2, 30, 0), 0},
      {"America/New_York", utc(2026, 6, 1, 12, 0, 0), utc(2026, 6, 1, 16, 0, 0)},
      {"America/New_York", utc(2026, 3, 8, 2, 30, 0), 0},
      {"America/New_York", utc(2026, 3, 8, 3, 30, 0), utc(2026, 3, 8, 7, 30, 0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.zone) + " " + std::to_string(c.timecode));
    // The zone is set for each case before the conversion is made.
    TimeZone zone(c.zone);
    EXPECT_EQ(VEDetailViewController::progressValueOfTimecode(c.timecode), c.value);
  }
}

TEST(ViewerTimecodeTest, DateHelpersWriteUtcAndReadLocalTexts) {
  TimeZone zone("Europe/Berlin");
  // The date is written as "YYYY-MM-DD HH:MM:SS" in its UTC reading.
  EXPECT_EQ(VEDetailViewController::getUTCFormatDate(at(double(utc(2026, 6, 1, 12, 0, 7)))),
            "2026-06-01 12:00:07");
  const auto local = VEDetailViewController::getDateFromString("2026-06-01 12:00:07");
  ASSERT_TRUE(local);
  // Text is read as local time: 12:00:07 in Berlin summer is 10:00:07 UTC.
  EXPECT_EQ(platform::secondsSince1970(*local), double(utc(2026, 6, 1, 10, 0, 7)));
  // Each of these is refused: an empty string, a date with no time, month 13, trailing text, and
  // text with no digits.
  for (const char* bad : {"", "2026-06-01", "2026-13-01 12:00:00", "2026-06-01 12:00:00 trailing", "noon"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(VEDetailViewController::getDateFromString(bad));
  }
}

}  // namespace
