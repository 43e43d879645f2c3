/*
 * Builds the Dynacolor selector on load and fills the picker from the last chosen start on each
 * appearance. On Play, it resolves the picker's wall-clock reading in LocalTime's zone and
 * remembers that start and the length. It then computes the shifted span on the global queue. The
 * span comes back to the GUI thread through _relay, where the delegate gets the span first and the
 * finish call second.
 */
#include "ui/playback/PVPlaybackControlViewController.h"

#include <QComboBox>
#include <QDateTimeEdit>
#include <QLabel>
#include <QPushButton>

#include "platform/Dispatch.h"
#include "ui/kit/GuiThread.h"
#include "ui/kit/NavigationStack.h"
#include "ui/kit/Popover.h"
#include "ui/playback/LocalTime.h"

namespace ui {

PVPlaybackControlViewController::PVPlaybackControlViewController(QWidget* parent)
    : Screen(parent), _relay(this) {
  setPreferredPopoverSize(QSize(320, 200));
}

// Positions 1 to 3 give 120, 300 and 600 s; position 0, -1 for no item, and any other index give
// 60.
int PVPlaybackControlViewController::lengthOfPosition(int index) {
  switch (index) {
    case 1:
      return 120;
    case 2:
      return 300;
    case 3:
      return 600;
    default:
      return 60;
  }
}

// Inverse of lengthOfPosition for 120, 300 and 600. Any other length, including 60 and the initial
// 0, selects position 0.
int PVPlaybackControlViewController::positionOfLength(int seconds) {
  switch (seconds) {
    case 120:
      return 1;
    case 300:
      return 2;
    case 600:
      return 3;
    default:
      return 0;
  }
}

// Example: in a zone at GMT+8 the offset is 28800 s, so 12:00 GMT becomes 20:00 GMT. The offset is
// taken at each time itself, so a start and an end on either side of a zone change shift by
// different amounts.
platform::TimePoint PVPlaybackControlViewController::shiftedByOffset(platform::TimePoint time) {
  return time + std::chrono::seconds(LocalTime::offsetFromGmt(time));
}

void PVPlaybackControlViewController::viewDidLoad() {
  setAutoFillBackground(true);
  QPalette white = palette();
  white.setColor(QPalette::Window, Qt::white);
  setPalette(white);
  _playbackStartTime = new QLabel("Playback Start Time : ", this);
  _playbackStartTime->setGeometry(10, 10, 300, 24);
  _datetimePicker = new QDateTimeEdit(this);
  // The picker holds a wall-clock reading; the zone is applied when it is read.
  _datetimePicker->setTimeSpec(Qt::UTC);
  _datetimePicker->setDisplayFormat("yyyy/MM/dd HH:mm");
  _datetimePicker->setCalendarPopup(true);
  _datetimePicker->setGeometry(10, 40, 300, 40);
  // Shows now in the device's zone until viewWillAppear puts a previous start in.
  setPickerTime(platform::now());
  _timeIntervalBar = new QLabel("Time Interval (Minutes)", this);
  _timeIntervalBar->hide();
  _timeIntervalMinutes = new QComboBox(this);
  _timeIntervalMinutes->addItems({"1", "2", "5", "10"});
  _timeIntervalMinutes->hide();
  _playButton = new QPushButton("Play", this);
  const QRect picker = _datetimePicker->geometry();
  _playButton->setGeometry(picker.x(), picker.y() + picker.height() + 5, picker.width(), 40);
  connect(_playButton, &QPushButton::clicked, this, [this] { playIt(); });
  for (QWidget* view : {static_cast<QWidget*>(_playbackStartTime), static_cast<QWidget*>(_datetimePicker),
                        static_cast<QWidget*>(_playButton)})
    view->show();
}

void PVPlaybackControlViewController::setPickerTime(platform::TimePoint time) {
  const QDateTime local = LocalTime::toLocal(time);
  // The zoned reading's date and time fields are copied into a UTC date-time, so 14:30 local shows
  // as 14:30 with no conversion; playIt reads them back the same way.
  _datetimePicker->setDateTime(QDateTime(local.date(), local.time(), QTimeZone::utc()));
}

void PVPlaybackControlViewController::viewWillAppear() {
  if (_lastSelectedDate) setPickerTime(*_lastSelectedDate);
  // With the initial length of 0 this selects position 0, the 60 s length.
  _timeIntervalMinutes->setCurrentIndex(positionOfLength(_lastSelectedTimeInterval));
}

void PVPlaybackControlViewController::viewWillDisappear() {
  if (QPointer<Popover> popover = _myPopoverController) popover->dismiss();
}

void PVPlaybackControlViewController::playIt() {
  const int length = lengthOfPosition(_timeIntervalMinutes->currentIndex());
  const QDateTime wall = _datetimePicker->dateTime();
  // Date and time are passed apart, so resolve decides skipped and repeated wall-clock times
  // instead of Qt.
  const platform::TimePoint start = LocalTime::resolve(wall.date(), wall.time());
  _lastSelectedTimeInterval = length;
  _lastSelectedDate = start;
  std::weak_ptr<Relay> relay = _relay.get();
  // Only plain values are captured; the selector is reached again only through the weak relay.
  platform::globalQueue().async([relay, start, length] {
    const platform::TimePoint end = start + std::chrono::seconds(length);
    const platform::TimePoint shiftedStart = shiftedByOffset(start), shiftedEnd = shiftedByOffset(end);
    Relay::post(relay, [shiftedStart, shiftedEnd](PVPlaybackControlViewController& selector) {
      // The delegate may close the selector: it is guarded on from here.
      QPointer<PVPlaybackControlViewController> guarded(&selector);
      if (auto* delegate = guarded->_playbackDelegate.get())
        delegate->playbackControlViewControllerDoPlaybackFromStartTime(guarded, shiftedStart, shiftedEnd);
      // The first delegate call may have deleted the selector, and in that case the finish call is
      // skipped.
      if (!guarded) return;
      if (auto* delegate = guarded->_playbackDelegate.get())
        delegate->playbackControlViewControllerDidFinish(guarded, nullptr);
    });
  });
}

void PVPlaybackControlViewController::selfCloseWindow() {
  // Pops when the selector is on a navigation stack and dismisses the popover when there is one;
  // both can happen.
  if (NavigationStack* stack = navigationStack()) stack->pop();
  if (QPointer<Popover> popover = _myPopoverController) popover->dismiss();
}

}  // namespace ui
