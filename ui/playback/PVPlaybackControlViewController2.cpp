/*
 * Builds the tablet calendar selector on load: a month calendar marking recorded days, hour,
 * minute and length pickers, a Play button and a busy overlay. Recorded days and recorded minutes
 * are both fetched through _lookups, which drops answers once the device changes or the screen
 * leaves. A month change reloads the days, and a day selection reloads the minutes. Play hands
 * PlaybackTimePickers the chosen day string. Its two callbacks pass the span and length on to the
 * delegate, remembering them, and then report the finish.
 */
#include "ui/playback/PVPlaybackControlViewController2.h"

#include <QEvent>
#include <QLabel>
#include <QPushButton>

#include "ui/kit/AlertView.h"
#include "ui/kit/BusyOverlay.h"
#include "ui/kit/GuiThread.h"
#include "ui/kit/MonthCalendar.h"
#include "ui/kit/NavigationStack.h"
#include "ui/kit/Popover.h"
#include "ui/kit/StringTable.h"
#include "ui/playback/LocalTime.h"

namespace ui {

PVPlaybackControlViewController2::PVPlaybackControlViewController2(QWidget* parent) : Screen(parent) {
  setPreferredPopoverSize(QSize(320, 610));
}

PVPlaybackControlViewController2::~PVPlaybackControlViewController2() = default;

void PVPlaybackControlViewController2::setCurrentDevice(const std::shared_ptr<core::Channel>& channel) {
  // Shared pointers are compared by object, so only a different channel voids pending lookups.
  if (channel != _currentDevice) _lookups.invalidate();
  _currentDevice = channel;
}

PlaybackTimePickers::List PVPlaybackControlViewController2::dayList() const {
  return _dayHighlightArray.list();
}

void PVPlaybackControlViewController2::viewDidLoad() {
  setAutoFillBackground(true);
  QPalette white = palette();
  white.setColor(QPalette::Window, Qt::white);
  setPalette(white);
  _playButton = new QPushButton("Play", this);
  connect(_playButton, &QPushButton::clicked, this, [this] { playIt(); });
  _startTimeLabel = new QLabel(localized("Start Time"), this);
  _timeIntervalLabel = new QLabel(localized("Time Interval (Minutes)"), this);
  initControls();
}

QDate PVPlaybackControlViewController2::startDate() const {
  return LocalTime::toLocal(_lastSelectedDateTime.value_or(platform::now())).date();
}

void PVPlaybackControlViewController2::initControls() {
  // The same start as startDate(): the last chosen time in LocalTime's zone, or now; its hour and
  // minute seed the pickers.
  const QDateTime start = LocalTime::toLocal(_lastSelectedDateTime.value_or(platform::now()));
  _lastSelectedDate = start.date();
  _selectedDateString = start.date().toString("yyyy/MM/dd");

  _startTimeLabel->setGeometry(10, 2, 300, 24);
  _calendar = new MonthCalendar(this);
  _calendar->setGeometry(10, 28, 300, 320);
  _calendar->setFirstDayOfWeek(Qt::Monday);
  _calendar->setDateTextHighlightColor(QColor(255, 53, 0));
  _calendar->setSelectedDateTextHighlightColor(QColor(255, 53, 0));
  _calendar->setShowsNeighbouringDays(true);
  _calendar->setHighlightHook([this](const QDate& date) { return calendarDateHasToHighlight(date); });
  _calendar->setSelectedDate(start.date());
  connect(_calendar, &MonthCalendar::monthChanged, this, [this](const QDate& date) {
    if (date.isValid()) updateCalendar(date);
  });
  connect(_calendar, &MonthCalendar::dateSelected, this, [this](const QDate& date) {
    // The day string follows every selection, even an invalid one; only a valid day moves
    // _lastSelectedDate and reloads the minutes.
    _selectedDateString = date.toString("yyyy/MM/dd");
    if (!date.isValid()) return;
    _lastSelectedDate = date;
    updateTimeSelector(date, true);
  });

  _pickers = new PlaybackTimePickers(this);
  _pickers->setReloadsMinutesLater(true);
  _pickers->placeTimeHourPicker(QRect(10, 355, 300, 50), start.time().hour());
  _pickers->placeTimeMinPicker(QRect(10, 412, 300, 50), start.time().minute());
  _timeIntervalLabel->setGeometry(10, 468, 300, 24);
  _pickers->placeTimeIntervalPicker(QRect(10, 498, 300, 50),
                                    PlaybackTimePickers::intervalPosition(_lastSelectedTimeInterval));
  _playButton->setGeometry(10, 560, 300, 40);

  // Made after the screen may already show: shown explicitly.
  for (QWidget* view : {static_cast<QWidget*>(_calendar), static_cast<QWidget*>(_startTimeLabel),
                        static_cast<QWidget*>(_timeIntervalLabel), static_cast<QWidget*>(_playButton)})
    view->show();
  // Made last, so it stacks above the sibling controls made before it.
  _myLoadingHUD = new BusyOverlay(this);
}

void PVPlaybackControlViewController2::viewDidAppear() {
  updateCalendar(startDate());
  // Both lookups use the start day. The minute lookup shows the busy overlay, which is hidden when
  // its answer is applied.
  updateTimeSelector(startDate(), true);
}

void PVPlaybackControlViewController2::viewWillDisappear() {
  // Pending lookups no longer touch this screen.
  _lookups.invalidate();
  if (QPointer<Popover> popover = _myPopoverController) {
    // Cleared before dismissing, so updateCalendar and any late day answer find no popover and
    // stop.
    _myPopoverController = nullptr;
    popover->dismiss();
  }
}

void PVPlaybackControlViewController2::changeEvent(QEvent* event) {
  Screen::changeEvent(event);
  // Passes a new locale of the screen on to the calendar once the calendar exists.
  if (event->type() == QEvent::LocaleChange && _calendar) _calendar->setLocale(locale());
}

void PVPlaybackControlViewController2::updateCalendar(const QDate& date) {
  // Days are looked up only while a popover is set, and the answer checks for the popover again
  // before refreshing.
  if (!_myPopoverController) return;
  _dayHighlightArray.update(_lookups, _currentDevice, _currentChannelNo, date,
                            [this](const PlaybackTimePickers::List& days) {
                              if (_myPopoverController && days && _calendar) _calendar->refresh();
                            });
}

void PVPlaybackControlViewController2::updateTimeSelector(const QDate& date, bool showLoading) {
  if (showLoading && _myLoadingHUD) _myLoadingHUD->showBusy();
  // Device, channel and date parts are copied, so the lookup runs on the queue without touching
  // any member.
  auto device = _currentDevice;
  const int number = _currentChannelNo, year = date.year(), month = date.month(), day = date.day();
  auto lookup = [device, number, year, month, day] {
    return PlaybackTimePickers::checkRecordedMins(device, number, year, month, day);
  };
  _lookups.run(std::move(lookup), [this, showLoading](PlaybackTimePickers::List minutes) {
    // Runs on the GUI thread and only if no invalidate came after the lookup was asked.
    _pickers->setMinuteList(std::move(minutes));
    _pickers->reloadHourAndMinute();
    if (showLoading && _myLoadingHUD) _myLoadingHUD->hideBusy();
  });
}

bool PVPlaybackControlViewController2::calendarDateHasToHighlight(const QDate& date) const {
  return _dayHighlightArray.isMarked(date);
}

void PVPlaybackControlViewController2::playIt() {
  // The lookup is asynchronous, so play below runs with the minutes already loaded; the reload
  // only serves later use.
  if (_selectedDateString) updateTimeSelector(_lastSelectedDate, true);
  _pickers->play(
      *this, _selectedDateString,
      [this](const PlaybackTimePickers::Span& span, int seconds) {
        // Remembered so that the next build of the controls and startDate begin from this start
        // and length.
        _lastSelectedDateTime = span.start;
        _lastSelectedTimeInterval = seconds;
        if (auto* delegate = _playbackDelegate.get())
          delegate->playbackControlViewController2StartPlay(this, span.start, span.end, seconds);
      },
      [this] {
        if (auto* delegate = _playbackDelegate.get())
          delegate->playbackControlViewController2PopOverDidFinish(this, nullptr);
      });
}

void PVPlaybackControlViewController2::selfCloseWindow() {
  // Pops when the selector is on a navigation stack and dismisses the popover when there is one;
  // both can happen.
  if (NavigationStack* stack = navigationStack()) stack->pop();
  if (QPointer<Popover> popover = _myPopoverController) popover->dismiss();
}

}  // namespace ui
