// The playback time selectors with fake channels (maker channels whose
// recorded days and minutes come from the test, some held back): what they
// open on, what they mark, what "Play" hands over, the Dynacolor-platform
// selector's shifted span, the phone's date screen, and lookups that finish
// after the selector has gone.
#include <gtest/gtest.h>

#include "tests/ui/playback/ZoneScope.h"

#include <QComboBox>
#include <QDateTimeEdit>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include "tests/support/EventLoop.h"
#include "tests/support/TestTiming.h"
#include "tests/ui/PlaybackFakes.h"
#include "ui/kit/AlertView.h"
#include "ui/kit/BusyOverlay.h"
#include "ui/kit/HorizontalPicker.h"
#include "ui/kit/Idiom.h"
#include "ui/kit/MonthCalendar.h"
#include "ui/kit/NavigationStack.h"
#include "ui/kit/Popover.h"
#include "ui/kit/StringTable.h"
#include "ui/playback/DateSelectionViewController.h"
#include "ui/playback/LocalTime.h"
#include "ui/playback/PVPlaybackControlViewController.h"
#include "ui/playback/PVPlaybackControlViewController2.h"
#include "ui/playback/PVPlaybackControlViewController_iPhone.h"

using testsupport::waitUntil;
using testui::RecordingsSource;
using namespace std::chrono_literals;

using testui::gmt;
using testui::ZoneScope;

namespace {

// Turns an instant into seconds since 1970 so hand-overs can be compared with gmt values by
// EXPECT_DOUBLE_EQ.
double secondsOf(platform::TimePoint time) {
  return platform::secondsSince1970(time);
}
// Writes down what the selectors hand over.
class Receiver : public QObject,
                 public ui::PVPlaybackControlViewControllerDelegate,
                 public ui::PVPlaybackController2Delegate,
                 public ui::PVPlaybackControllerDelegate {
 public:
  // One hand-over: start and end in seconds since 1970, and the length in seconds.
  struct Start {
    double start, end;
    int interval;
  };
  std::vector<Start> starts;
  // Delegate calls in arrival order, so tests see which delegate interface a selector used and
  // that the start came before the finish.
  std::vector<std::string> calls;
  // Runs inside the hand-over of the start (the tablet's and the phone's).
  std::function<void()> onStart;

  void playbackControlViewControllerDoPlaybackFromStartTime(ui::PVPlaybackControlViewController* selector,
                                                            platform::TimePoint start,
                                                            platform::TimePoint end) override {
    // This start call carries no length, so the length is read back from the selector at the
    // moment of the call.
    starts.push_back({secondsOf(start), secondsOf(end), selector->lastSelectedTimeInterval()});
    calls.push_back("doPlayback");
  }
  void playbackControlViewControllerDidFinish(ui::PVPlaybackControlViewController*, QObject*) override {
    calls.push_back("didFinish");
  }
  void playbackControlViewController2StartPlay(ui::PVPlaybackControlViewController2*,
                                               platform::TimePoint start, platform::TimePoint end,
                                               int inteval) override {
    starts.push_back({secondsOf(start), secondsOf(end), inteval});
    calls.push_back("startPlay");
    // onStart runs after the call is recorded, so a test that deletes the selector here still
    // finds the start in calls.
    if (onStart) onStart();
  }
  void playbackControlViewController2PopOverDidFinish(ui::PVPlaybackControlViewController2*,
                                                      QObject*) override {
    calls.push_back("popOverDidFinish");
  }
  void PVPlaybackController_StartPlay(platform::TimePoint start, platform::TimePoint end,
                                      int inteval) override {
    starts.push_back({secondsOf(start), secondsOf(end), inteval});
    calls.push_back("StartPlay");
    if (onStart) onStart();
  }
  void PVPlaybackController_PopOverDidFinish(QObject*) override { calls.push_back("PopOverDidFinish"); }
};

// Each test gets a shown 800x700 window, a small anchor for popovers, one Receiver, and a maker
// channel whose answers come from a RecordingsSource the test fills.
class PlaybackSelectorsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    window.resize(800, 700);
    window.show();
    anchor = new QWidget(&window);
    anchor->setGeometry(10, 10, 20, 20);
    anchor->show();
  }
  void TearDown() override {
    // Alerts left open are dismissed so none turns up as topmostAlert in a later test; the short
    // spin lets the resulting events run.
    for (auto* alert : ui::AlertView::shownAlerts()) alert->dismissWithClickedButtonIndex(0);
    testsupport::spinFor(20ms);
  }

  // The tablet selector in a popover, as the viewer opens it.
  ui::PVPlaybackControlViewController2* openTablet(std::optional<double> lastStart, int lastLength) {
    // Created without a parent; the popover takes it and is reached again through
    // myPopoverController to dismiss it.
    auto* selector = new ui::PVPlaybackControlViewController2;
    auto* popover = new ui::Popover(selector, &window);
    selector->setMyPopoverController(popover);
    selector->setPlaybackDelegate(&receiver);
    if (lastStart) selector->setLastSelectedDateTime(platform::fromSecondsSince1970(*lastStart));
    selector->setLastSelectedTimeInterval(lastLength);
    selector->setCurrentDevice(channel);
    // Channel 3: the source's recorded lookups carry this number, as in "days 3 2013 5".
    selector->setCurrentChannelNo(3);
    popover->presentFrom(anchor);
    return selector;
  }
  // The phone selector on a navigation stack of its own, as the viewer pushes it.
  ui::PVPlaybackControlViewController_iPhone* openPhone(double lastStart, QWidget* parent) {
    auto* selector = new ui::PVPlaybackControlViewController_iPhone;
    selector->setPlaybackDelegate(&receiver);
    selector->setLastSelectedDateTime(platform::fromSecondsSince1970(lastStart));
    selector->setLastSelectedTimeInterval(600);
    selector->setCurrentDevice(channel);
    selector->setCurrentChannelNo(2);
    // The stack is reached later through navigationStack(); with a null parent it is top-level and
    // the caller must delete it.
    new ui::NavigationStack(selector, parent);
    return selector;
  }

  // Declared first, so Berlin is the local zone before any selector is built, and it is destroyed
  // last.
  ZoneScope zone{"Europe/Berlin"};
  QWidget window;
  QWidget* anchor = nullptr;
  Receiver receiver;
  std::shared_ptr<RecordingsSource> source = std::make_shared<RecordingsSource>();
  std::shared_ptr<recorders::ZorvelAxoNVRChannel> channel = testui::makerChannelWith(source);
};

TEST_F(PlaybackSelectorsTest, TheTabletSelectorOpensOnThePreviousStartAndLength) {
  struct Case {
    int lastLength;
    const char* shown;
  };
  // A length that is not one of the choices, such as 0 or 45, opens on "1"; the others open on
  // their minute count, e.g. 900 on "15".
  const Case cases[] = {{0, "1"}, {60, "1"}, {300, "5"}, {900, "15"}, {1800, "30"}, {3600, "60"}, {45, "1"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lastLength);
    auto* selector = openTablet(gmt(2013, 5, 6, 8, 30), c.lastLength);
    auto* pickers = selector->pickers();
    EXPECT_EQ(pickers->timeIntervalPicker()->title(pickers->timeIntervalPicker()->selectedIndex()), c.shown);
    EXPECT_EQ(pickers->selectedInterval(), QString(c.shown).toInt());
    EXPECT_EQ(pickers->selectedHour(), 10);  // 08:30 GMT is 10:30 in Berlin in May
    EXPECT_EQ(pickers->selectedMin(), 30);
    EXPECT_EQ(selector->calendar()->selectedDate(), QDate(2013, 5, 6));
    EXPECT_EQ(selector->selectedDateString(), "2013/05/06");
    // Dismissing and spinning lets each case start from a fresh selector.
    selector->myPopoverController()->dismiss();
    testsupport::spinFor(10ms);
  }
}

TEST_F(PlaybackSelectorsTest, TheTabletSelectorMarksTheDaysAndMinutesTheChannelAnswers) {
  source->setDays(2013, 5, {5, 17});
  source->setDays(2013, 6, {1});
  // Minutes of the day: 630 and 631 are 10:30 and 10:31, and 840 is 14:00, so hours 10 and 14 are
  // marked, and under hour 10 minutes 30 and 31.
  source->setMinutes(2013, 5, 6, {10 * 60 + 30, 10 * 60 + 31, 14 * 60});
  auto* selector = openTablet(gmt(2013, 5, 6, 8, 30), 0);
  // Lookups answer asynchronously; both lists exist only once the days and the minutes have come
  // back.
  ASSERT_TRUE(waitUntil([&] { return selector->dayList() && selector->pickers()->minuteList(); }));
  EXPECT_TRUE(waitUntil([&] { return !selector->loadingHud()->isBusy(); }));
  // Only the shown month and the selected day are asked; June waits until it is shown.
  EXPECT_EQ(source->lookups(), (std::vector<std::string>{"days 3 2013 5", "mins 3 2013 5 6"}));
  auto* calendar = selector->calendar();
  EXPECT_TRUE(calendar->isMarked(QDate(2013, 5, 5)));
  EXPECT_TRUE(calendar->isMarked(QDate(2013, 5, 17)));
  // Day marks come from the days answer alone, so 6 May stays unmarked though it has minutes.
  EXPECT_FALSE(calendar->isMarked(QDate(2013, 5, 6)));
  auto* hours = selector->pickers()->timeHourPicker();
  auto* minutes = selector->pickers()->timeMinPicker();
  EXPECT_TRUE(hours->isMarked(10));
  EXPECT_TRUE(hours->isMarked(14));
  EXPECT_FALSE(hours->isMarked(11));
  EXPECT_TRUE(minutes->isMarked(30));
  EXPECT_TRUE(minutes->isMarked(31));
  EXPECT_FALSE(minutes->isMarked(0));
  EXPECT_TRUE(selector->pickers()->timeIntervalPicker()->isMarked(0));

  // The minute marks follow the chosen hour.
  hours->scrollToElement(14);
  // Under hour 14 only minute 0 (840) is recorded, so the minute marks are replaced rather than
  // added.
  ASSERT_TRUE(waitUntil([&] { return minutes->isMarked(0); }));
  EXPECT_FALSE(minutes->isMarked(30));

  // The next month is asked for when it is shown.
  calendar->nextButton()->click();
  ASSERT_TRUE(waitUntil([&] { return calendar->isMarked(QDate(2013, 6, 1)); }));
  EXPECT_FALSE(calendar->isMarked(QDate(2013, 6, 5)));

  // Pressing a day asks for its minutes.
  QTest::mouseClick(calendar, Qt::LeftButton, {}, calendar->cellRect(QDate(2013, 6, 1)).center());
  EXPECT_EQ(selector->selectedDateString(), "2013/06/01");
  ASSERT_TRUE(waitUntil([&] { return source->lookups().back() == "mins 3 2013 6 1"; }));
  selector->myPopoverController()->dismiss();
}

TEST_F(PlaybackSelectorsTest, PlayHandsOverStartEndAndLength) {
  auto* selector = openTablet(std::nullopt, 0);
  selector->pickers()->timeHourPicker()->scrollToElement(23);
  selector->pickers()->timeMinPicker()->scrollToElement(59);
  selector->pickers()->timeIntervalPicker()->scrollToElement(5);  // "60"
  QTest::mouseClick(selector->calendar(), Qt::LeftButton, {},
                    selector->calendar()->cellRect(selector->calendar()->selectedDate()).center());
  selector->setSelectedDateString("2013/05/06");
  selector->playButton()->click();
  ASSERT_TRUE(waitUntil([&] { return receiver.calls.size() == 2; }));
  EXPECT_EQ(receiver.calls, (std::vector<std::string>{"startPlay", "popOverDidFinish"}));
  // 23:59 in Berlin in May (GMT+2) is 21:59 GMT; 60 minutes later is 22:59 GMT.
  EXPECT_DOUBLE_EQ(receiver.starts[0].start, gmt(2013, 5, 6, 21, 59));
  EXPECT_DOUBLE_EQ(receiver.starts[0].end, gmt(2013, 5, 6, 22, 59));  // 2013/05/07 00:59:00 in Berlin
  EXPECT_EQ(receiver.starts[0].interval, 3600);
  // The selector keeps the length and start just used; openTablet passes such values back when a
  // selector opens.
  EXPECT_EQ(selector->lastSelectedTimeInterval(), 3600);
  EXPECT_DOUBLE_EQ(secondsOf(*selector->lastSelectedDateTime()), gmt(2013, 5, 6, 21, 59));
  selector->myPopoverController()->dismiss();
}

TEST_F(PlaybackSelectorsTest, PlayWithoutADayShowsTheAlertAndHandsNothingOver) {
  auto* selector = openTablet(std::nullopt, 0);
  selector->setSelectedDateString(std::nullopt);
  selector->playButton()->click();
  ui::AlertView* alert = ui::AlertView::topmostAlert();
  ASSERT_NE(alert, nullptr);
  EXPECT_EQ(alert->title().toStdString(), ui::localized("ErrorMessageTitle").toStdString());
  EXPECT_EQ(alert->message().toStdString(), ui::localized("PleaseSelectDate").toStdString());
  EXPECT_EQ(alert->buttonTitleAtIndex(0).toStdString(), ui::localized("CancelButtonTitleOK").toStdString());
  // The wait shows that no hand-over arrives later either.
  testsupport::spinFor(50ms);
  EXPECT_TRUE(receiver.calls.empty());
  selector->myPopoverController()->dismiss();
}

TEST_F(PlaybackSelectorsTest, LookupsFinishingAfterTheSelectorClosedAreIgnored) {
  source->setDays(2013, 5, {5});
  source->setMinutes(2013, 5, 6, {600});
  // With the gate closed the source holds back its answers, so lookups stay in flight.
  source->gate.close();
  // A QPointer, because dismissing may delete the selector through its popover.
  QPointer<ui::PVPlaybackControlViewController2> selector = openTablet(gmt(2013, 5, 6, 8, 30), 0);
  ASSERT_TRUE(waitUntil([&] { return source->counter.running() == 1; }));
  selector->myPopoverController()->dismiss();
  EXPECT_FALSE(selector->dayList());
  source->gate.open();
  // Two asked: the days and the minutes lookups both ran once the gate opened, yet neither answer
  // may reach the closed selector.
  ASSERT_TRUE(waitUntil([&] { return source->counter.asked() == 2 && source->counter.running() == 0; }));
  testsupport::spinFor(50ms);
  // Deleted by its popover, or still there but untouched.
  if (selector) {
    EXPECT_FALSE(selector->dayList());
    EXPECT_FALSE(selector->pickers()->minuteList());
  }

  // A change of channel drops an answer for the old one.
  source->gate.close();
  // The selector now stays open but switches channel while its lookup for the first channel is
  // held back.
  auto* second = openTablet(gmt(2013, 5, 6, 8, 30), 0);
  ASSERT_TRUE(waitUntil([&] { return source->counter.running() == 1; }));
  auto other = std::make_shared<RecordingsSource>();
  second->setCurrentDevice(testui::makerChannelWith(other));
  source->gate.open();
  // Four asked counts the lookups of both selectors, since source keeps its counter across them.
  ASSERT_TRUE(waitUntil([&] { return source->counter.asked() == 4 && source->counter.running() == 0; }));
  testsupport::spinFor(50ms);
  EXPECT_FALSE(second->dayList());
  EXPECT_FALSE(second->pickers()->minuteList());
  second->myPopoverController()->dismiss();
}

TEST_F(PlaybackSelectorsTest, OtherChannelsMarkNothingButStillPlay) {
  auto* selector = openTablet(gmt(2013, 5, 6, 8, 30), 0);
  // Not a maker channel, so no days or minutes are answered for it.
  selector->setCurrentDevice(core::create<testui::FakeOrluChannel>());
  // The calendar and time selector are refreshed by hand for the new channel.
  selector->updateCalendar(QDate(2013, 5, 6));
  selector->updateTimeSelector(QDate(2013, 5, 6), true);
  EXPECT_TRUE(waitUntil([&] { return !selector->loadingHud()->isBusy(); }));
  EXPECT_FALSE(selector->dayList());
  EXPECT_FALSE(selector->pickers()->timeHourPicker()->isMarked(10));
  selector->playButton()->click();
  ASSERT_TRUE(waitUntil([&] { return receiver.calls.size() == 2; }));
  // Nothing was picked, so the start is the last start, 08:30 GMT.
  EXPECT_DOUBLE_EQ(receiver.starts[0].start, gmt(2013, 5, 6, 8, 30));
}

TEST_F(PlaybackSelectorsTest, ThePhoneDateScreenActsOnConfirmOnly) {
  source->setDays(2013, 5, {20});
  source->setMinutes(2013, 5, 20, {10 * 60 + 30});
  auto* selector = openPhone(gmt(2013, 5, 6, 8, 30), &window);
  auto* stack = selector->navigationStack();
  stack->setGeometry(0, 0, 320, 480);
  stack->show();
  // At first only the start day's minutes are asked; the days are asked by the date screen.
  ASSERT_TRUE(waitUntil([&] { return source->counter.asked() == 1 && !selector->loadingHud()->isBusy(); }));
  EXPECT_EQ(source->lookups().back(), "mins 2 2013 5 6");
  EXPECT_EQ(selector->datePicker()->text(), "2013/05/06");
  // The last length of 600 seconds opens on "10".
  EXPECT_EQ(selector->pickers()->timeIntervalPicker()->title(
                selector->pickers()->timeIntervalPicker()->selectedIndex()),
            "10");
  // The minutes answer is for 20 May only, so 6 May shows no hour marks.
  EXPECT_FALSE(selector->pickers()->timeHourPicker()->isMarked(10));

  selector->datePicker()->click();
  auto* screen = qobject_cast<ui::DateSelectionViewController*>(stack->topScreen());
  ASSERT_NE(screen, nullptr);
  ASSERT_TRUE(waitUntil([&] { return screen->dayList().has_value(); }));
  ASSERT_TRUE(waitUntil([&] { return screen->calendar()->isMarked(QDate(2013, 5, 20)); }));
  // Pressing a day only moves the calendar's selection.
  QTest::mouseClick(screen->calendar(), Qt::LeftButton, {},
                    screen->calendar()->cellRect(QDate(2013, 5, 20)).center());
  testsupport::spinFor(20ms);
  // Pressing a day neither pops the screen nor changes the selector's date.
  EXPECT_EQ(stack->topScreen(), screen);
  EXPECT_EQ(selector->datePicker()->text(), "2013/05/06");
  // Confirming hands it back; the selector shows it and asks for its minutes.
  screen->selectIt()->click();
  // Confirming pops the date screen and hands 20 May to the selector.
  ASSERT_TRUE(waitUntil([&] { return stack->topScreen() == selector; }));
  EXPECT_EQ(selector->datePicker()->text(), "2013/05/20");
  ASSERT_TRUE(waitUntil([&] { return selector->pickers()->timeHourPicker()->isMarked(10); }));
  EXPECT_EQ(source->lookups().back(), "mins 2 2013 5 20");

  // Start 10:30 with "15".
  selector->pickers()->timeHourPicker()->scrollToElement(10);
  selector->pickers()->timeMinPicker()->scrollToElement(30);
  // Index 3 is "15": 10:30 in Berlin in May is 08:30 GMT, so the end is 08:45 GMT and the length
  // 900 seconds.
  selector->pickers()->timeIntervalPicker()->scrollToElement(3);
  selector->playButton()->click();
  ASSERT_TRUE(waitUntil([&] { return receiver.calls.size() == 2; }));
  EXPECT_EQ(receiver.calls, (std::vector<std::string>{"StartPlay", "PopOverDidFinish"}));
  EXPECT_DOUBLE_EQ(receiver.starts[0].start, gmt(2013, 5, 20, 8, 30));
  EXPECT_DOUBLE_EQ(receiver.starts[0].end, gmt(2013, 5, 20, 8, 45));
  EXPECT_EQ(receiver.starts[0].interval, 900);
  // The stack holds the selector, so deleting it removes both.
  delete stack;
}

TEST_F(PlaybackSelectorsTest, PlayHandsOverAtOnceAndTellsNoFinishOnceTheDelegateClosedTheSelector) {
  struct Case {
    const char* name;
    bool tablet;
    std::vector<std::string> calls;
  };
  const Case cases[] = {
      {"tablet", true, {"startPlay", "popOverDidFinish"}},
      {"phone", false, {"StartPlay", "PopOverDidFinish"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto open = [&]() -> ui::Screen* {
      if (c.tablet) return openTablet(gmt(2013, 5, 6, 8, 30), 0);
      auto* phone = openPhone(gmt(2013, 5, 6, 8, 30), &window);
      phone->navigationStack()->show();
      return phone;
    };
    // Only one cast succeeds; playIt runs on whichever kind of selector this is.
    auto play = [&](ui::Screen* selector) {
      auto* tablet = qobject_cast<ui::PVPlaybackControlViewController2*>(selector);
      auto* phone = qobject_cast<ui::PVPlaybackControlViewController_iPhone*>(selector);
      if (tablet) tablet->playIt();
      if (phone) phone->playIt();
    };
    // The span is a local-time calculation: handed over before "Play" returns.
    receiver.calls.clear();
    QPointer<ui::Screen> selector = open();
    play(selector);
    // Checked right after playIt, with no wait, so both calls must happen inside it.
    EXPECT_EQ(receiver.calls, c.calls);
    delete selector;

    // A delegate that closes the selector while it starts the playback.
    receiver.calls.clear();
    selector = open();
    // The delegate deletes the selector during the start hand-over, and the QPointer turns null.
    receiver.onStart = [&] { delete selector; };
    play(selector);
    receiver.onStart = nullptr;
    EXPECT_FALSE(selector);
    // Only the start is recorded: no finish is reported once the selector is gone.
    EXPECT_EQ(receiver.calls, std::vector<std::string>{c.calls[0]});
  }
}

TEST_F(PlaybackSelectorsTest, ThePhoneScreensStayWhiteInAStyledWindow) {
  window.setObjectName("styled");
  // A dark window background that any part of a screen without its own background would show.
  window.setStyleSheet("#styled { background: #203040; }");
  auto* selector = openPhone(gmt(2013, 5, 6, 8, 30), &window);
  ui::NavigationStack* stack = selector->navigationStack();
  stack->setGeometry(0, 0, 320, 480);
  stack->show();
  ASSERT_TRUE(waitUntil([&] { return !selector->loadingHud()->isBusy(); }));
  auto isWhite = [](QWidget* screen, QPoint at) {
    // Renders the screen to an image and tests a single pixel.
    return screen->grab().toImage().pixelColor(at) == Qt::white;
  };
  // Between the date button and the label, and below the content.
  EXPECT_TRUE(isWhite(selector, {160, 80}));
  EXPECT_TRUE(isWhite(selector, {160, 420}));
  selector->datePicker()->click();
  auto* screen = qobject_cast<ui::DateSelectionViewController*>(stack->topScreen());
  ASSERT_NE(screen, nullptr);
  ASSERT_TRUE(waitUntil([&] { return screen->isVisible(); }));
  EXPECT_TRUE(isWhite(screen, {5, 390}));
  EXPECT_TRUE(isWhite(screen, {160, 420}));
}

TEST_F(PlaybackSelectorsTest, ThePhoneSelectorOpenedInLandscapeTurnsTheDeviceToPortrait) {
  auto* selector = openPhone(gmt(2013, 5, 6, 8, 30), nullptr);
  // With a null parent the stack is top-level, so the test owns it through unique_ptr.
  std::unique_ptr<ui::NavigationStack> device(selector->navigationStack());
  device->resize(480, 320);
  device->show();
  // Opened at 480x320 (landscape), the stack is turned to 320x480.
  ASSERT_TRUE(waitUntil([&] { return device->size() == QSize(320, 480); }));
  EXPECT_EQ(ui::orientationOf(selector), ui::Orientation::Upright);
  ASSERT_TRUE(waitUntil([&] { return selector->height() > selector->width(); }));
  // Upright already: nothing turns.
  auto* second = openPhone(gmt(2013, 5, 6, 8, 30), nullptr);
  std::unique_ptr<ui::NavigationStack> upright(second->navigationStack());
  upright->resize(320, 480);
  upright->show();
  ASSERT_TRUE(waitUntil([&] { return !second->loadingHud()->isBusy(); }));
  testsupport::spinFor(20ms);
  // Opened upright, it keeps its size.
  EXPECT_EQ(upright->size(), QSize(320, 480));
}

TEST_F(PlaybackSelectorsTest, TheDynacolorSelectorHandsAMinuteShiftedByTheOffsetAtEachEnd) {
  struct Case {
    const char* zone;
    QDate date;
    QTime time;
    int position;
    double start, end;
  };
  const Case cases[] = {
      // GMT+8: 10:00 local reads 10:00 in GMT.
      {"Asia/Taipei", {2013, 5, 6}, {10, 0}, 0, gmt(2013, 5, 6, 10, 0), gmt(2013, 5, 6, 10, 1)},
      // A minute across the change to summer time: each end by its own offset.
      {"Europe/Berlin",
       {2013, 3, 31},
       {1, 59, 30},
       0,
       gmt(2013, 3, 31, 1, 59, 30),
       gmt(2013, 3, 31, 3, 0, 30)},
      // A local time in the skipped hour is moved forward by the gap.
      {"Europe/Berlin", {2013, 3, 31}, {2, 30}, 0, gmt(2013, 3, 31, 3, 30), gmt(2013, 3, 31, 3, 31)},
      {"Europe/Berlin", {2013, 5, 6}, {10, 0}, 1, gmt(2013, 5, 6, 10, 0), gmt(2013, 5, 6, 10, 2)},
      {"Europe/Berlin", {2013, 5, 6}, {10, 0}, 2, gmt(2013, 5, 6, 10, 0), gmt(2013, 5, 6, 10, 5)},
      {"Europe/Berlin", {2013, 5, 6}, {10, 0}, 3, gmt(2013, 5, 6, 10, 0), gmt(2013, 5, 6, 10, 10)},
  };
  // Tracing the change to summer time: local 01:59:30 is CET, 00:59:30 GMT, and adding 3600 gives
  // 01:59:30; local 02:00:30 falls in the gap and becomes 03:00:30 CEST, 01:00:30 GMT, and adding
  // 7200 gives 03:00:30.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.zone) + " " + c.time.toString().toStdString());
    // This overrides the fixture's Berlin zone for the case.
    ZoneScope zone(c.zone);
    receiver.starts.clear();
    receiver.calls.clear();
    ui::PVPlaybackControlViewController selector;
    selector.setPlaybackDelegate(&receiver);
    selector.resize(320, 200);
    selector.show();
    EXPECT_EQ(selector.playbackStartTime()->text(), "Playback Start Time : ");
    // The length list is hidden, yet its position still sets the length.
    EXPECT_TRUE(selector.timeIntervalMinutes()->isHidden());
    EXPECT_EQ(selector.playButton()->text(), "Play");
    // The expected values show the date and time fields read as wall-clock time in the case's
    // zone: Berlin 10:00 in May is 08:00 GMT, and adding that instant's offset (7200) gives 10:00
    // GMT.
    selector.datetimePicker()->setDateTime(QDateTime(c.date, c.time, QTimeZone::utc()));
    // The end times show that positions 0 to 3 give 1, 2, 5 and 10 minutes.
    selector.timeIntervalMinutes()->setCurrentIndex(c.position);
    selector.playButton()->click();
    ASSERT_TRUE(waitUntil([&] { return receiver.calls.size() == 2; }));
    EXPECT_EQ(receiver.calls, (std::vector<std::string>{"doPlayback", "didFinish"}));
    EXPECT_DOUBLE_EQ(receiver.starts[0].start, c.start);
    EXPECT_DOUBLE_EQ(receiver.starts[0].end, c.end);
    EXPECT_EQ(receiver.starts[0].interval, ui::PVPlaybackControlViewController::lengthOfPosition(c.position));
  }
}

}  // namespace
