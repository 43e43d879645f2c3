/*
 * Runs the phone playback selector. The constructor registers a push segue to the date screen, and
 * `viewDidLoad` builds the date button, the pickers and the "Play" button in a 320×400 scrolling
 * background. `viewDidAppear` then asks the channel, through `_lookups`, for the recorded minutes
 * of the day in `_lastSelectedDateTime`. The date screen reports a day through
 * `dateSelectionViewController`, which resets `_lastSelectedDateTime` to that day's midnight so
 * the next appearance looks that day up. `playIt` hands the pickers' span to the delegate.
 * `viewDidLoad` must run before the other steps, because it creates `_pickers` and the button that
 * they use.
 */
#include "ui/playback/PVPlaybackControlViewController_iPhone.h"

#include <QLabel>
#include <QPushButton>
#include <QScrollArea>

#include "ui/kit/AlertView.h"
#include "ui/kit/BusyOverlay.h"
#include "ui/kit/Idiom.h"
#include "ui/kit/NavigationStack.h"
#include "ui/kit/Popover.h"
#include "ui/kit/SegueRouter.h"
#include "ui/kit/StringTable.h"
#include "ui/playback/BackgroundScrollView.h"
#include "ui/playback/DateSelectionViewController.h"
#include "ui/playback/LocalTime.h"

namespace ui {

PVPlaybackControlViewController_iPhone::PVPlaybackControlViewController_iPhone(QWidget* parent)
    : Screen(parent) {
  addSegue(kSegueDoSelectDate, SegueKind::Push, [] { return new DateSelectionViewController; });
}

void PVPlaybackControlViewController_iPhone::setCurrentDevice(const std::shared_ptr<core::Channel>& channel) {
  // Pending answers are dropped only when the channel really changes; setting the same channel
  // again keeps a lookup that is already running.
  if (channel != _currentDevice) _lookups.invalidate();
  _currentDevice = channel;
}

void PVPlaybackControlViewController_iPhone::viewDidLoad() {
  _myBgScrollView = makeBackgroundScrollView(this, QSize(320, 400));
  QWidget* content = _myBgScrollView->widget();
  _playButton = new QPushButton(localized("Play"), content);
  connect(_playButton, &QPushButton::clicked, this, [this] { playIt(); });
  _datePicker = new QPushButton(content);
  connect(_datePicker, &QPushButton::clicked, this,
          [this] { performSegue(kSegueDoSelectDate, _datePicker); });
  _startTimeLabel = new QLabel(localized("Start Time"), content);
  _timeIntervalLabel = new QLabel(localized("Time Interval (Minutes)"), content);
  initControls();
  _myBgScrollView->show();
}

void PVPlaybackControlViewController_iPhone::initControls() {
  // Starts from the previous playback start, or from now, in local time. For 14:35 the hour picker
  // starts at position 14 and the minute picker at position 35, because the titles run "00" upward
  // and each index equals its value.
  const QDateTime start = LocalTime::toLocal(_lastSelectedDateTime.value_or(platform::now()));
  _selectedDateString = start.date().toString("yyyy/MM/dd");
  QWidget* content = _myBgScrollView->widget();
  _datePicker->setGeometry(10, 20, 300, 44);
  _datePicker->setText(*_selectedDateString);
  _startTimeLabel->setGeometry(10, 95, 300, 24);
  _pickers = new PlaybackTimePickers(content);
  _pickers->placeTimeHourPicker(QRect(10, 125, 300, 50), start.time().hour());
  _pickers->placeTimeMinPicker(QRect(10, 182, 300, 50), start.time().minute());
  _timeIntervalLabel->setGeometry(10, 240, 300, 24);
  // For example, a previous length of 900 seconds matches "15" × 60, which is position 3.
  _pickers->placeTimeIntervalPicker(QRect(10, 268, 300, 50),
                                    PlaybackTimePickers::intervalPosition(_lastSelectedTimeInterval));
  _playButton->setGeometry(10, 335, 300, 44);
  // The overlay is created only once and reused if this runs again.
  if (!_myLoadingHUD) _myLoadingHUD = new BusyOverlay(this);
}

void PVPlaybackControlViewController_iPhone::viewDidAppear() {
  _myBgScrollView->setGeometry(rect());
  // After the date screen returns, `_lastSelectedDateTime` holds midnight of the chosen day, so
  // this reloads the marks for that day.
  updateTimeSeleter(LocalTime::toLocal(_lastSelectedDateTime.value_or(platform::now())).date());
  if (orientationOf(this) != Orientation::Upright) turnDevice(this, Orientation::Upright);
}

void PVPlaybackControlViewController_iPhone::resizeEvent(QResizeEvent* event) {
  Screen::resizeEvent(event);
  // A resize can arrive before `viewDidLoad` has created the scroll view.
  if (_myBgScrollView) _myBgScrollView->setGeometry(rect());
}

void PVPlaybackControlViewController_iPhone::viewWillDisappear() {
  // The date screen covers this one; answers for the old day are of no use.
  _lookups.invalidate();
  // The invalidated answer will never run its callback, which is the only place that hides the
  // overlay, so it is hidden here.
  if (_myLoadingHUD) _myLoadingHUD->hideBusy();
}

void PVPlaybackControlViewController_iPhone::updateTimeSeleter(const QDate& date) {
  if (_myLoadingHUD) _myLoadingHUD->showBusy();
  // The lookup captures copies of the channel and the date, so the blocking call on the queue
  // never reads this screen's fields.
  auto device = _currentDevice;
  const int number = _currentChannelNo, year = date.year(), month = date.month(), day = date.day();
  auto lookup = [device, number, year, month, day] {
    return PlaybackTimePickers::checkRecordedMins(device, number, year, month, day);
  };
  // The answer replaces the minute list; a none answer (a non-maker channel or a failed lookup)
  // leaves no hour or minute marked.
  _lookups.run(std::move(lookup), [this](PlaybackTimePickers::List minutes) {
    _pickers->setMinuteList(std::move(minutes));
    _pickers->reloadHourAndMinute();
    if (_myLoadingHUD) _myLoadingHUD->hideBusy();
  });
}

void PVPlaybackControlViewController_iPhone::prepareForSegue(Segue& segue, const std::any&) {
  if (segue.identifier != kSegueDoSelectDate) return;
  // Only a popover segue keeps a popover. Any earlier one is dismissed first, so at most one stays
  // open.
  if (segue.kind == SegueKind::Popover && segue.popover) {
    if (QPointer<Popover> earlier = _popoverCalendarViewController) earlier->dismiss();
    _popoverCalendarViewController = segue.popover;
  }
  if (auto* screen = qobject_cast<DateSelectionViewController*>(segue.destination.data())) {
    screen->setDelegate(this);
    screen->setLastSelectedDateTime(_lastSelectedDateTime);
    screen->setCurrentChannelNo(_currentChannelNo);
    screen->setCurrentDevice(_currentDevice);
  }
}

void PVPlaybackControlViewController_iPhone::dateSelectionViewController(DateSelectionViewController*,
                                                                         const QDate& selecteDate) {
  _selectedDateString = selecteDate.toString("yyyy/MM/dd");
  _datePicker->setText(*_selectedDateString);
  _lastSelectedDateTime = LocalTime::resolve(selecteDate, QTime(0, 0));
  // Pops only while the date screen is still on top, so this screen is never popped itself.
  if (NavigationStack* stack = navigationStack(); stack && stack->topScreen() != this) stack->pop();
  if (QPointer<Popover> popover = _popoverCalendarViewController) {
    // The member is cleared before `dismiss`, so any reentry through it finds no popover.
    _popoverCalendarViewController = nullptr;
    popover->dismiss();
  }
}

void PVPlaybackControlViewController_iPhone::playIt() {
  _pickers->play(
      *this, _selectedDateString,
      [this](const PlaybackTimePickers::Span& span, int seconds) {
        // The start and length are kept, so the pickers open on them next time.
        _lastSelectedDateTime = span.start;
        _lastSelectedTimeInterval = seconds;
        if (auto* delegate = _playbackDelegate.get())
          delegate->PVPlaybackController_StartPlay(span.start, span.end, seconds);
      },
      [this] {
        // Runs only if this screen survived `startPlay`.
        if (auto* delegate = _playbackDelegate.get())
          delegate->PVPlaybackController_PopOverDidFinish(nullptr);
      });
}

void PVPlaybackControlViewController_iPhone::selfCloseWindow() {
  if (NavigationStack* stack = navigationStack()) stack->pop();
}

}  // namespace ui
