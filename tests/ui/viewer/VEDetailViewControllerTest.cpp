// The viewer screen and the summary screen against devices of our own: the
// toolbar layouts, bar items and panels by capability, taps, paging, segues and
// popovers, appearance and leaving, and the device reports.
#include <gtest/gtest.h>

#include <QAction>
#include <QTest>
#include <thread>

#include "core/VECore.h"
#include "core/VEProfile.h"
#include "tests/support/EventLoop.h"
#include "tests/ui/ViewerFakes.h"
#include "tests/ui/viewer/ViewerWindowFixture.h"
#include "ui/grid/PlaybackProgressSlider.h"
#include "ui/grid/UIChannelScrollView.h"
#include "ui/grid/UIChannelView.h"
#include "ui/kit/AlertView.h"
#include "ui/kit/BarItem.h"
#include "ui/kit/Idiom.h"
#include "ui/kit/NavigationStack.h"
#include "ui/kit/Popover.h"
#include "ui/kit/SegueRouter.h"
#include "ui/kit/SplitView.h"
#include "ui/kit/StringTable.h"
#include "ui/kit/Toolbar.h"
#include "ui/kit/UIPageControl.h"
#include "ui/timeline/UITimeTrackView.h"
#include "ui/viewer/VEDetailViewController.h"
#include "ui/viewer/VEIntroViewController.h"

using namespace std::chrono_literals;
using testsupport::drainMainQueue;
using testsupport::spinFor;
using testsupport::waitUntil;
using testui::FakeCamera;
using testui::FakeDuvoRecorder;
using testui::FakeMakerRecorder;
using ui::VEDetailViewController;

namespace {

// The landscape tablet window size, used by the popover test and as openSummary's default size.
const QSize kTablet(1024, 768);

// A segue destination that is just a titled screen.
ui::Screen* probeScreen(const QString& title) {
  // Allocated with new and handed out raw by the segue factories below. Its title only lets a test
  // tell which probe destination was built.
  auto* screen = new ui::Screen;
  screen->setTitle(title);
  return screen;
}

// The names of the items on the toolbar, left to right.
QStringList toolbarNames(VEDetailViewController& viewer) {
  // Works by pointer identity: each toolbar action is looked up in the table of known items.
  // Flexible spaces become "flex" and unknown actions "?". For example, a maker channel live gives
  // openArchive2, flex, soundOff, recordingOff.
  const auto m = viewer.makerItems();
  const auto d = viewer.mediaItems();
  // Items from both groups are listed together, so one name lookup serves maker and media layouts
  // alike.
  const std::vector<std::pair<QAction*, QString>> names = {
      {viewer.openArchive(), "openArchive"},
      {viewer.openArchive2(), "openArchive2"},
      {viewer.playSpeed(), "speed"},
      {m.play, "play"},
      {m.pause, "pause"},
      {m.stepNext, "stepNext"},
      {m.stepPrev, "stepPrev"},
      {m.fastForward, "FF"},
      {m.fastReverse, "FR"},
      {m.soundOff, "soundOff"},
      {m.soundOn, "soundOn"},
      {m.recordingOff, "recordingOff"},
      {m.recordingOn, "recordingOn"},
      {d.play, "media play"},
      {d.pause, "media pause"},
      {d.stop, "media stop"},
      {d.fastForward, "media FF"},
      {d.rewind, "media RF"},
  };
  QStringList out;
  // Reads the toolbar in its own order, so the result also checks where each item sits, not just
  // that it is present.
  for (QAction* item : viewer.toolbarPlayback()->items()) {
    // Spacers are matched before the table lookup because they are not among the named actions.
    if (ui::isFlexibleSpace(item)) {
      out << "flex";
      continue;
    }
    // A visible "?" makes a stray action show up in the failure message instead of being dropped.
    QString name = "?";
    // There is no break, so when two entries share an action the later one names it.
    for (const auto& [action, text] : names)
      if (action == item) name = text;
    out << name;
  }
  return out;
}

}  // namespace

// Gives every test the phone idiom before it opens anything. SummaryTest overrides this with the
// tablet idiom.
class ViewerTest : public testui::ViewerWindowFixture {
 protected:
  void SetUp() override { ui::setIdiom(ui::Idiom::Phone); }
};

// Each case opens a fresh virtual device holding one maker and one duvo recorder, so only the
// channel's family and the playback request pick the layout, as the expected item lists show.
TEST_F(ViewerTest, ToolbarLayoutsFollowTheChannelFamilyAndThePlaybackRequest) {
  FakeMakerRecorder maker(4);
  FakeDuvoRecorder duvo(2);
  // One row per layout: whether the channel is a maker's, whether playback is asked for, and the
  // toolbar names expected.
  struct Case {
    const char* name;
    bool makerChannel;
    bool playback;
    QStringList items;
  } cases[] = {
      {"maker live", true, false, {"openArchive2", "flex", "soundOff", "recordingOff"}},
      {"dynacolor live", false, false, {"openArchive", "flex"}},
      {"maker playback",
       true,
       true,
       {"openArchive2", "flex", "stepPrev", "play", "stepNext", "flex", "FR", "speed", "FF"}},
      {"dynacolor playback",
       false,
       true,
       {"openArchive", "flex", "media RF", "media play", "media FF", "speed", "flex", "media stop"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto all = testui::virtualDevice({maker.device, duvo.device});
    // Both branches are converted to core::Channel so the conditional has one type. The maker case
    // uses channel index 1 and the other case uses the duvo's first channel.
    std::shared_ptr<core::Channel> channel = c.makerChannel
                                                 ? std::shared_ptr<core::Channel>(maker.channels[1])
                                                 : std::shared_ptr<core::Channel>(duvo.channels[0]);
    auto* viewer = open(all, channel);
    // The playback flag is set first and placeMediaButtons is called after it, so the toolbar is
    // rebuilt for playback before it is read.
    if (c.playback) {
      viewer->setDoingPlayback();
      viewer->placeMediaButtons();
    }
    EXPECT_EQ(toolbarNames(*viewer), c.items);
    EXPECT_TRUE(viewer->toolbarPlayback()->isVisible());
    // A viewer opened on one channel shows one tile per page.
    EXPECT_EQ(viewer->contentView()->PageItemCount(), 1);
    EXPECT_EQ(viewer->title().toStdString(), channel->Name().value());
    // Closing the window between cases lets the next case open its own. Draining lets work queued
    // by the closed viewer run before then.
    delete window;
    window = nullptr;
    drainMainQueue();
  }
}

// The sound flag is set after opening, so placeMediaButtons is called again. soundOn then replaces
// soundOff in the same place.
TEST_F(ViewerTest, SoundSwitchShowsTheChannelsSoundFlag) {
  FakeMakerRecorder maker(2);
  auto* viewer = open(maker.device, maker.channels[0]);
  maker.channels[0]->setNeedPlayAudio(true);
  viewer->placeMediaButtons();
  EXPECT_EQ(toolbarNames(*viewer), QStringList({"openArchive2", "flex", "soundOn", "recordingOff"}));
}

// The panels follow the capabilities one to one: pan-tilt shows the PTZ panel and zoom shows the
// zoom panel. The actions item is enabled by pan-tilt or digital output and disabled with none.
TEST_F(ViewerTest, PanelsAndActionsItemFollowTheChannelsCapabilities) {
  using namespace core;
  struct Case {
    const char* name;
    std::set<std::string> capabilities;
    bool ptz, zoom, actionsEnabled;
  } cases[] = {
      {"plain camera", {}, false, false, false},
      {"pan-tilt camera", {kCapOpticalPanTiltSupport}, true, false, true},
      {"pan-tilt-zoom camera", {kCapOpticalPanTiltSupport, kCapOpticalZoomSupport}, true, true, true},
      {"digital output camera", {kCapDoSupport}, false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case builds its own camera inside a virtual device, so no capabilities carry over
    // between cases.
    FakeCamera camera(c.capabilities);
    auto* viewer = open(testui::virtualDevice({camera.device}), camera.channel);
    EXPECT_EQ(viewer->ptzPanel()->isVisible(), c.ptz);
    EXPECT_EQ(viewer->zoomPanel()->isVisible(), c.zoom);
    EXPECT_FALSE(viewer->toolbarPlayback()->isVisible());
    ASSERT_TRUE(viewer->rightItems().contains(viewer->actionButton()));
    EXPECT_EQ(viewer->rightItems().indexOf(viewer->actionButton()), 4);  // after help, snapshot, mail, size
    EXPECT_EQ(viewer->actionButton()->isEnabled(), c.actionsEnabled);
    delete window;
    window = nullptr;
    drainMainQueue();
  }
  // A recorder's channel has no actions item.
  FakeMakerRecorder maker(4, {kCapScaleBasePlaybackSupport, kCapOpticalPanTiltSupport});
  auto* viewer = open(maker.device, maker.channels[0]);
  EXPECT_FALSE(viewer->rightItems().contains(viewer->actionButton()));
  EXPECT_TRUE(viewer->ptzPanel()->isVisible());
  // After a playback request the panels stay hidden.
  viewer->setDoingPlayback();
  // The playback flag takes effect when fnUpdateControllers runs; after that the PTZ panel is
  // hidden.
  viewer->fnUpdateControllers();
  EXPECT_FALSE(viewer->ptzPanel()->isVisible());
}

// With no channel attached, the strip is 40 pixels tall, spans the full width and ends where the
// pager starts. For example, with the pager at y 700 the strip occupies y 660 to 699.
TEST_F(ViewerTest, TheTrackStripLiesAboveThePagerWithoutAChannel) {
  FakeMakerRecorder maker(4);
  auto* viewer = open(maker.device, maker.channels[0]);
  ui::UITimeTrackView* track = viewer->trackView();
  ASSERT_TRUE(track);
  EXPECT_TRUE(track->isVisible());
  EXPECT_EQ(track->geometry(), QRect(0, viewer->pager()->y() - 40, viewer->width(), 40));
  EXPECT_LE(viewer->ptzPanel()->geometry().bottom(), track->y());
  EXPECT_FALSE(track->Channel());
  EXPECT_TRUE(track->recordViews().empty());
  // The label's text has the length of a "yyyy/MM/dd HH:mm:ss" time, which is 19 characters.
  EXPECT_EQ(track->timeLabel()->text().size(), QString("yyyy/MM/dd HH:mm:ss").size());

  // Every tile's progress bar, with the time label above its thumb, lies above
  // the strip, so neither the strip's time text nor the page dots cover it.
  int checked = 0;
  // Only the tile of channel 0 is measured. The count below makes sure exactly one such tile
  // exists, so the check cannot pass with no tiles.
  for (auto* tile : viewer->contentView()->channelViews()) {
    if (tile->channel() != maker.channels[0]) continue;
    ++checked;
    const auto* bar = tile->playbackProgressBar();
    // The bar's origin is mapped into the viewer's coordinates so it can be compared with the
    // strip's y.
    const QRect inViewer(bar->mapTo(viewer, QPoint(0, 0)), bar->size());
    EXPECT_LE(inViewer.bottom(), track->y());
    // The label above the thumb must still fit below the viewer's top edge.
    EXPECT_GE(inViewer.top() - bar->labelAboveThumb()->height(), 0);
  }
  EXPECT_EQ(checked, 1);
}

TEST_F(ViewerTest, TapHidesTheBarsAndPanelsAndASecondTapBringsThemBack) {
  FakeCamera camera({core::kCapOpticalPanTiltSupport, core::kCapOpticalZoomSupport});
  FakeMakerRecorder maker(2);
  auto all = testui::virtualDevice({camera.device, maker.device});
  auto* viewer = open(all, camera.channel);
  // Clicks go to the grid's viewport, which is where the viewer's tap handling is checked.
  QWidget* grid = viewer->contentView()->viewport();
  ASSERT_TRUE(viewer->ptzPanel()->isVisible());

  // The first tap hides the navigation bar, both panels and the toolbar, and turns the channel
  // controller off.
  QTest::mouseClick(grid, Qt::LeftButton, Qt::NoModifier, grid->rect().center());
  EXPECT_TRUE(stack->isBarHidden());
  EXPECT_FALSE(viewer->ptzPanel()->isVisible());
  EXPECT_FALSE(viewer->zoomPanel()->isVisible());
  EXPECT_FALSE(viewer->toolbarPlayback()->isVisible());
  EXPECT_FALSE(viewer->contentView()->useChannelController());

  // The bar's room going away is no new configuration: the bar stays hidden.
  spinFor(50ms);
  EXPECT_TRUE(stack->isBarHidden());

  // A second tap at another point of the grid brings back the bar, the panels and the channel
  // controller.
  QTest::mouseClick(grid, Qt::LeftButton, Qt::NoModifier, grid->rect().center() + QPoint(0, 20));
  EXPECT_FALSE(stack->isBarHidden());
  EXPECT_TRUE(viewer->ptzPanel()->isVisible());
  EXPECT_TRUE(viewer->zoomPanel()->isVisible());
  EXPECT_TRUE(viewer->contentView()->useChannelController());
}

TEST_F(ViewerTest, PagingMovesTheFocusedFlagAndSwitchesSoundOff) {
  FakeMakerRecorder maker(4);
  auto* viewer = open(maker.device, maker.channels[1]);
  EXPECT_EQ(viewer->contentView()->currentPageIndex(), 1);
  // Every channel asks for audio before paging, so the loop below shows that paging clears the
  // flag on all of them.
  for (auto& channel : maker.channels) channel->setNeedPlayAudio(true);

  ui::UIPageControl* pager = viewer->pager();
  // valueChanged is emitted by hand so the viewer's page handler runs as it would after a user
  // pages.
  pager->setCurrentPage(3);
  emit pager->valueChanged();

  EXPECT_EQ(viewer->selectedChannel(), maker.channels[3]);
  for (size_t i = 0; i < 4; ++i) {
    // Focus moves to the channel of the new page only, index 3.
    EXPECT_EQ(maker.channels[i]->focused(), i == 3) << i;
    EXPECT_FALSE(maker.channels[i]->needPlayAudio()) << i;
  }
  // Titles count from one, so channel index 3 is titled "Maker 4".
  EXPECT_EQ(viewer->title().toStdString(), "Maker 4");
  EXPECT_EQ(toolbarNames(*viewer), QStringList({"openArchive2", "flex", "soundOff", "recordingOff"}));
}

TEST_F(ViewerTest, ChannelsOfTheCurrentPageEndAtTheLastChannel) {
  FakeMakerRecorder maker(6);
  // All six channels start focused, so the checks below show that a viewer without a selected
  // channel clears focus.
  for (size_t i = 0; i < 6; ++i) maker.channels[i]->setFocused(true);
  // With no channel the viewer shows four tiles per page. With six channels, page 1 holds only
  // indices 4 and 5.
  auto* viewer = open(maker.device, nullptr);
  ASSERT_EQ(viewer->contentView()->PageItemCount(), 4);
  ui::UIPageControl* pager = viewer->pager();
  pager->setCurrentPage(1);
  emit pager->valueChanged();
  std::vector<std::shared_ptr<core::Channel>> shown;
  // fnVisibleChannels calls the callback once for each channel on the current page, in page order.
  viewer->fnVisibleChannels([&](const std::shared_ptr<core::Channel>& c) { shown.push_back(c); });
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0], maker.channels[4]);
  EXPECT_EQ(shown[1], maker.channels[5]);
  // Two by two: nothing selected, nothing focused.
  EXPECT_FALSE(viewer->selectedChannel());
  for (auto& channel : maker.channels) EXPECT_FALSE(channel->focused());
}

TEST_F(ViewerTest, ASecondLayoutPassDoesNotStopARunningPlayback) {
  FakeMakerRecorder maker(4);
  // The playback window starts an hour ago and lasts ten minutes.
  const auto start = platform::Clock::now() - 1h, end = start + 10min;
  // The channel still plays back what an earlier viewer asked for.
  maker.channels[2]->startPlayback(3, start, end);
  auto* viewer = open(maker.device, maker.channels[2]);
  EXPECT_TRUE(waitUntil([&] { return maker.source->log.count("stopPlayback 0") == 1; }));
  EXPECT_TRUE(waitUntil([&] { return maker.source->log.count("checkRecordingMode 3") == 1; }));
  EXPECT_FALSE(maker.channels[2]->isPlayback());
  // A playback asked for on this screen runs; then a rotation turns the window wide.
  viewer->setDoingPlayback();
  // A playback started after setDoingPlayback must outlive the relayout caused by swapping the
  // window's width and height.
  maker.channels[2]->startPlayback(3, start, end);
  window->resize(kPhone.height(), kPhone.width());
  spinFor(100ms);
  // Still only the one stop from opening: the second layout pass left the new playback running.
  EXPECT_EQ(maker.source->log.count("stopPlayback 0"), 1u);
  EXPECT_TRUE(maker.channels[2]->isPlayback());
  EXPECT_EQ(viewer->contentView()->currentPageIndex(), 2);
  // Rotating a phone shows the title in landscape and hides it upright.
  EXPECT_EQ(viewer->titleView(), nullptr);
  // After returning to the upright phone size the viewer gets a title view again, unlike the wide
  // layout checked just before.
  window->resize(kPhone);
  spinFor(50ms);
  EXPECT_NE(viewer->titleView(), nullptr);
}

TEST_F(ViewerTest, LeavingStopsTheMakerPlaybackAndDestroysTheGrid) {
  FakeMakerRecorder maker(4);
  auto* viewer = open(maker.device, maker.channels[0]);
  // The tile of channel 0 counts as its one viewer once it is shown.
  ASSERT_TRUE(waitUntil([&] { return maker.channels[0]->viewerCount() == 1u; }));
  maker.channels[0]->setNeedPlayAudio(true);
  // The QPointer turns null once the grid is destroyed, which the check after popping waits for.
  QPointer<ui::UIDeviceView> grid = viewer->contentView();
  // While the viewer is open, the device holds a receiver for its reports.
  EXPECT_EQ(maker.device->detegateToDetailView() != nullptr, true);

  // A playback the screen started on the shared source. Left for good, the
  // recorder goes back to live: the source stops the playback (a pause would
  // leave it in playback, its live pictures frozen).
  maker.source->startPlayback(1, platform::Clock::now() - 1h, platform::Clock::now());
  // Stops are counted before leaving, so the check is relative to any stops made by opening.
  const size_t stops = maker.source->log.count("stopPlayback 0");
  stack->pop();
  // Leaving makes one more stop, never a pause, and the source ends in live mode.
  EXPECT_TRUE(waitUntil([&] { return maker.source->log.count("stopPlayback 0") == stops + 1; }));
  EXPECT_EQ(maker.source->log.count("pausePlayback 0"), 0u);
  EXPECT_EQ(maker.source->playMode(), recorders::RyxPlayMode::Live);
  // The grid is destroyed after the pop rather than during it, hence the wait.
  EXPECT_TRUE(waitUntil([&] { return !grid; }));
  // Leaving also releases the channel's viewer and focus counts and clears its audio request.
  EXPECT_EQ(maker.channels[0]->viewerCount(), 0u);
  EXPECT_EQ(maker.channels[0]->focusCount(), 0u);
  EXPECT_FALSE(maker.channels[0]->needPlayAudio());
  // The device no longer reports to the closed viewer.
  EXPECT_EQ(maker.device->detegateToDetailView(), nullptr);
}

TEST_F(ViewerTest, AClosedViewerIsNeverCalledAndASecondViewerKeepsItsReports) {
  FakeMakerRecorder maker(4);
  auto* first = open(maker.device, maker.channels[0]);
  // Kept as a shared pointer so it can be compared after the device has replaced it.
  auto firstReceiver = maker.device->detegateToDetailView();
  ASSERT_TRUE(firstReceiver);
  EXPECT_EQ(first->reportingDevice(), maker.device);

  // A second viewer on the same recorder takes its reports.
  auto* second = new VEDetailViewController;
  second->setSelectedChannel(maker.channels[1]);
  second->setDetailItem(maker.device);
  stack->push(second);
  ASSERT_TRUE(waitUntil([&] { return second->subViewLoadCompleted(); }));
  auto secondReceiver = maker.device->detegateToDetailView();
  ASSERT_NE(secondReceiver, firstReceiver);

  // Closing the second viewer gives the device no receiver; the first one was
  // replaced already and is not restored.
  stack->pop();
  // Draining and a short spin let the closing viewer's queued work run before the device is
  // checked.
  drainMainQueue();
  spinFor(20ms);
  EXPECT_EQ(maker.device->detegateToDetailView(), nullptr);
  // A report through the closed viewer's receiver (one a device kept) reaches nobody.
  secondReceiver->deviceOnRecAlways(maker.device, 0);
  drainMainQueue();

  // Closing a viewer whose device reports to another one leaves that tie alone.
  auto* third = new VEDetailViewController;
  third->setSelectedChannel(maker.channels[2]);
  third->setDetailItem(maker.device);
  stack->push(third);
  ASSERT_TRUE(waitUntil([&] { return third->subViewLoadCompleted(); }));
  auto thirdReceiver = maker.device->detegateToDetailView();
  // Removing the first viewer, whose receiver was already replaced, must not clear the third
  // viewer's tie to the device.
  first->removeFromParentViewController();
  EXPECT_EQ(maker.device->detegateToDetailView(), thirdReceiver);
  thirdReceiver->deviceOnRecAlways(maker.device, 0);
  // The third viewer shows recording on after the report, while the first one still shows off.
  EXPECT_TRUE(waitUntil([&] { return third->recordingModeItem() == third->makerItems().recordingOn; }));
  EXPECT_EQ(first->recordingModeItem(), first->makerItems().recordingOff);
}

TEST_F(ViewerTest, ReportsFromAnotherDeviceAreIgnoredAndReportsOffTheGuiThreadAreHandedOver) {
  FakeMakerRecorder maker(4);
  FakeMakerRecorder other(4);
  // Two recorders sit in one virtual device, so the receiver has to tell apart which device a
  // report comes from.
  auto* viewer = open(testui::virtualDevice({maker.device, other.device}), maker.channels[0]);
  auto receiver = maker.device->detegateToDetailView();
  ASSERT_TRUE(receiver);
  const auto items = viewer->makerItems();

  // From a thread of the recorder's: nothing changes until the GUI thread takes it.
  std::thread([&] { receiver->deviceOnRecAlways(maker.device, 0); }).join();
  EXPECT_EQ(viewer->recordingModeItem(), items.recordingOff);
  EXPECT_TRUE(waitUntil([&] { return viewer->recordingModeItem() == items.recordingOn; }));
  EXPECT_EQ(toolbarNames(*viewer), QStringList({"openArchive2", "flex", "soundOff", "recordingOn"}));

  // The other recorder's reports are not this viewer's.
  std::thread([&] { receiver->deviceOnRecordOff(other.device, 0); }).join();
  spinFor(50ms);
  EXPECT_EQ(viewer->recordingModeItem(), items.recordingOn);

  std::thread([&] { receiver->deviceOnRecordOff(maker.device, 0); }).join();
  EXPECT_TRUE(waitUntil([&] { return viewer->recordingModeItem() == items.recordingOff; }));
  EXPECT_TRUE(items.recordingOff->isEnabled());
}

TEST_F(ViewerTest, RecordingModeSwitchWaitsForTheRecordersAnswer) {
  FakeMakerRecorder maker(4);
  auto* viewer = open(maker.device, maker.channels[2]);
  auto receiver = maker.device->detegateToDetailView();
  // The switch starts at off, so pressing it asks for recording always and disables the item until
  // an answer arrives.
  viewer->recordingModeItem()->trigger();
  EXPECT_FALSE(viewer->recordingModeItem()->isEnabled());
  EXPECT_TRUE(waitUntil([&] { return maker.source->log.count("setRecordingAlways 0") == 1; }));
  // The answer arrives as a device report for channel 3. It both switches the item and enables it
  // again.
  receiver->deviceOnRecAlways(maker.device, 3);
  EXPECT_TRUE(waitUntil([&] { return viewer->recordingModeItem() == viewer->makerItems().recordingOn; }));
  EXPECT_TRUE(viewer->recordingModeItem()->isEnabled());
  viewer->recordingModeItem()->trigger();
  // Pressing again asks the recorder to stop recording, logged as setRecordingOff.
  EXPECT_TRUE(waitUntil([&] { return maker.source->log.count("setRecordingOff 0") == 1; }));
}

TEST_F(ViewerTest, LoadingAlertShowsAndHidesFromAnyThread) {
  FakeMakerRecorder maker(1);
  auto* viewer = open(maker.device, maker.channels[0]);
  // Called from another thread and joined, so the alert only appears once the main thread takes
  // over.
  std::thread([&] { viewer->showLoadingHud(); }).join();
  ASSERT_TRUE(waitUntil([&] { return viewer->alertWaiting()->isShown(); }));
  EXPECT_EQ(viewer->alertWaiting()->title(), ui::localized("Loading"));
  EXPECT_EQ(viewer->alertWaiting()->numberOfButtons(), 0);
  // A second call while the alert is up still leaves exactly one alert shown.
  viewer->showLoadingHud();  // already up: one alert
  drainMainQueue();
  EXPECT_EQ(ui::AlertView::shownAlerts().size(), 1u);
  std::thread([&] { viewer->hideLoadingHud(); }).join();
  EXPECT_TRUE(waitUntil([&] { return !viewer->alertWaiting()->isShown(); }));
}

TEST_F(ViewerTest, ASecondSegueWhileAPopoverIsOpenOnlyClosesIt) {
  ui::setIdiom(ui::Idiom::Tablet);
  FakeMakerRecorder maker(4);
  auto* viewer = open(maker.device, maker.channels[0], kTablet);
  // The segue is registered as a popover, so the tablet presents the archive calendar in one.
  ASSERT_EQ(VEDetailViewController::segueKind(VEDetailViewController::kSegueDoPlayback2),
            ui::SegueKind::Popover);
  // The destination is replaced by a probe screen, so no real calendar is built.
  viewer->addSegue(VEDetailViewController::kSegueDoPlayback2, ui::SegueKind::Popover,
                   [] { return probeScreen("Calendar"); });
  QStringList performed;
  auto connection = QObject::connect(&ui::SegueRouter::instance(), &ui::SegueRouter::performed,
                                     [&](const ui::Segue& segue) { performed << segue.identifier; });

  // The first press performs the segue and keeps the popover as the last one presented.
  viewer->openArchive2()->trigger();
  ASSERT_EQ(performed, QStringList({"doPlayback2"}));
  QPointer<ui::Popover> popover = viewer->lastPopoverViewController();
  ASSERT_TRUE(popover);
  EXPECT_TRUE(popover->isPresented());

  // A press while the popover is open only closes it: no segue is performed and the viewer forgets
  // its popover.
  viewer->openArchive2()->trigger();
  EXPECT_EQ(performed, QStringList({"doPlayback2"}));
  EXPECT_FALSE(viewer->lastPopoverViewController());
  EXPECT_TRUE(!popover || !popover->isPresented());

  // With the popover closed, the next press performs the segue again.
  viewer->openArchive2()->trigger();
  EXPECT_EQ(performed, QStringList({"doPlayback2", "doPlayback2"}));
  // Disconnected because the lambda captures the local list by reference.
  QObject::disconnect(connection);
}

class SummaryTest : public ViewerTest {
 protected:
  // The summary exists only in the tablet's split layout.
  void SetUp() override { ui::setIdiom(ui::Idiom::Tablet); }

  std::shared_ptr<core::VECore> storeOf(const std::vector<std::shared_ptr<core::Device>>& devices) {
    // The store is kept in the test framework's temporary directory.
    return testui::storeOf(devices, ::testing::TempDir());
  }

  // The tablet's window: the split view with the list as master and the
  // summary as the root of the detail stack.
  ui::VEIntroViewController* openSummary(const std::shared_ptr<core::VECore>& store, QSize size = kTablet) {
    auto* list = new ui::Screen;
    list->setTitle("Connections");
    // The summary screen is built from the store, with its add-connection segue replaced by a
    // probe screen.
    auto* intro = new ui::VEIntroViewController(store);
    intro->addSegue(VEDetailViewController::kSegueAddConnection, ui::SegueKind::Push,
                    [] { return probeScreen("Settings"); });
    // Assigned to the fixture's stack, so pop, screens and topScreen in the tests work on the
    // detail side.
    stack = new ui::NavigationStack(intro);
    auto* split = new ui::SplitView(new ui::NavigationStack(list), stack);
    // The summary is the split view's delegate, which is what gives it the master item and popover
    // checked below.
    split->setDelegate(intro);
    window = split;
    window->resize(size);
    window->show();
    // The window must be exposed and the summary loaded before tests read its layout.
    EXPECT_TRUE(QTest::qWaitForWindowExposed(window));
    EXPECT_TRUE(waitUntil([&] { return intro->subViewLoadCompleted(); }));
    return intro;
  }
};

TEST_F(SummaryTest, ShowsEveryChannelTwoByTwoWithNoneSelectedAndTheMasterItem) {
  FakeMakerRecorder maker(4);
  FakeCamera camera({core::kCapOpticalPanTiltSupport});
  auto store = storeOf({maker.device, camera.device});
  auto* intro = openSummary(store);
  drainMainQueue();
  // Four tiles per page. The four maker channels plus the camera's channel fill more than one
  // page, hence two pages.
  EXPECT_EQ(intro->contentView()->PageItemCount(), 4);
  EXPECT_EQ(intro->contentView()->PageCount(), 2);
  EXPECT_FALSE(intro->selectedChannel());
  EXPECT_EQ(intro->title(), ui::localized("Summary"));
  EXPECT_FALSE(intro->toolbarPlayback()->isVisible());
  EXPECT_FALSE(intro->ptzPanel()->isVisible());
  EXPECT_FALSE(intro->rightItems().contains(intro->actionButton()));
  ASSERT_EQ(intro->leftItems().size(), 1);
  // The list's bar item, titled from the string table's "Master".
  EXPECT_EQ(intro->leftItems()[0]->text(), ui::localized("Master"));
  EXPECT_TRUE(intro->masterPopoverController());
  for (auto& channel : maker.channels) EXPECT_FALSE(channel->focused());
  // The four channels of the first page are on screen.
  EXPECT_TRUE(waitUntil([&] { return maker.channels[3]->viewerCount() == 1u; }));
  EXPECT_EQ(camera.channel->viewerCount(), 0u);

  // A new connection shows at once, still two by two.
  FakeCamera second({});
  auto profile = std::make_shared<core::VEProfile>();
  profile->setItem(second.device);
  // The profile is added to the store's items first, and the notification that follows makes the
  // summary rebuild with it.
  store->Items().push_back(profile);
  store->notifyItemChanged();
  EXPECT_TRUE(waitUntil([&] { return intro->contentView()->channelViews().size() == 8u; }));
  EXPECT_EQ(intro->contentView()->PageCount(), 2);
}

TEST_F(SummaryTest, OpensTheSettingsFormOnceWhenTheListIsEmpty) {
  // Runs once with an empty store and once with one connection. Only the empty store should
  // perform the add-connection segue.
  for (bool empty : {true, false}) {
    SCOPED_TRACE(empty ? "empty list" : "one connection");
    FakeCamera camera({});
    QStringList performed;
    auto connection = QObject::connect(&ui::SegueRouter::instance(), &ui::SegueRouter::performed,
                                       [&](const ui::Segue& segue) { performed << segue.identifier; });
    openSummary(empty ? storeOf({}) : storeOf({camera.device}));
    // The spin gives a queued segue time to run before the list of performed segues is read.
    spinFor(100ms);
    EXPECT_EQ(performed, empty ? QStringList({"AddConnection"}) : QStringList());
    if (empty) {
      EXPECT_EQ(stack->topScreen()->title(), "Add Connection");
    }
    QObject::disconnect(connection);
    delete window;
    window = nullptr;
    drainMainQueue();
  }
}

TEST_F(SummaryTest, DoubleTapOpensAOneByOneViewerOnTablets) {
  FakeMakerRecorder maker(4);
  auto store = storeOf({maker.device});
  auto* intro = openSummary(store);
  drainMainQueue();
  // A playback is running on the tile before it is double-tapped. The new viewer's configuration
  // is expected to stop it.
  maker.channels[2]->startPlayback(3, platform::Clock::now() - 1h, platform::Clock::now());
  auto* tile = intro->contentView()->channelViews()[2];
  intro->contentView()->viewDoubleTapped(tile);
  drainMainQueue();
  // The summary root plus the pushed one-by-one viewer.
  ASSERT_EQ(stack->screens().size(), 2);
  auto* viewer = qobject_cast<VEDetailViewController*>(stack->topScreen());
  ASSERT_TRUE(viewer);
  EXPECT_TRUE(waitUntil([&] { return viewer->subViewLoadCompleted(); }));
  EXPECT_EQ(viewer->selectedChannel(), maker.channels[2]);
  EXPECT_EQ(viewer->contentView()->PageItemCount(), 1);
  // In the one-by-one layout, page 2 holds channel index 2.
  EXPECT_EQ(viewer->contentView()->currentPageIndex(), 2);
  EXPECT_EQ(viewer->title().toStdString(), "Maker 3");
  // The double-tapped maker channel's playback is stopped by the next configuration.
  EXPECT_TRUE(waitUntil([&] { return maker.source->log.count("stopPlayback 0") >= 1; }));

  // Back on the summary: two by two again, nothing selected.
  stack->pop();
  drainMainQueue();
  EXPECT_FALSE(intro->selectedChannel());
  // After popping, the summary is back to four tiles per page with nothing selected.
  EXPECT_EQ(intro->contentView()->PageItemCount(), 4);
}

// On a phone a double tap pushes nothing: the stack keeps the same two screens and the viewer
// stays on top.
TEST_F(ViewerTest, DoubleTapOpensNothingOnPhones) {
  FakeMakerRecorder maker(4);
  auto* viewer = open(maker.device, nullptr);
  ASSERT_EQ(viewer->contentView()->PageItemCount(), 4);
  viewer->contentView()->viewDoubleTapped(viewer->contentView()->channelViews()[1]);
  drainMainQueue();
  EXPECT_EQ(stack->screens().size(), 2);
  EXPECT_EQ(stack->topScreen(), viewer);
}
