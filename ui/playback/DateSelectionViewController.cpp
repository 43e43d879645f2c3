/*
 * Builds the date screen in steps: viewDidLoad places the background scroll view and the confirm
 * button, the first viewWillAppear makes the calendar, and viewDidAppear asks for the recorded
 * days of the start month. Each month change asks again. Every lookup goes through _lookups, whose
 * generation is bumped when the device changes or the screen leaves, so an answer asked for before
 * that is dropped. The start day is the last selected time in LocalTime's zone, or now when none
 * is set.
 */
#include "ui/playback/DateSelectionViewController.h"

#include <QPushButton>
#include <QScrollArea>

#include "ui/kit/GuiThread.h"
#include "ui/kit/MonthCalendar.h"
#include "ui/kit/StringTable.h"
#include "ui/playback/BackgroundScrollView.h"
#include "ui/playback/LocalTime.h"

namespace ui {

DateSelectionViewController::DateSelectionViewController(QWidget* parent) : Screen(parent) {
  setPreferredPopoverSize(QSize(320, 400));
}

void DateSelectionViewController::setCurrentDevice(const std::shared_ptr<core::Channel>& channel) {
  // Shared pointers are compared by object, so only a different channel voids pending lookups;
  // setting the same one again keeps them.
  if (channel != _currentDevice) _lookups.invalidate();
  _currentDevice = channel;
}

PlaybackTimePickers::List DateSelectionViewController::dayList() const {
  return _dayHighlightArray.list();
}

QDate DateSelectionViewController::startDate() const {
  return LocalTime::toLocal(_lastSelectedDateTime.value_or(platform::now())).date();
}

void DateSelectionViewController::viewDidLoad() {
  _myBgScrollView = makeBackgroundScrollView(this, QSize(320, 400));
  QWidget* content = _myBgScrollView->widget();
  _selectIt = new QPushButton(localized("Select"), content);
  _selectIt->setGeometry(10, 340, 300, 40);
  connect(_selectIt, &QPushButton::clicked, this, [this] { selectDate(); });
  _myBgScrollView->show();
}

void DateSelectionViewController::viewWillAppear() {
  // Only the first appearance builds the calendar, and only then is the scroll view sized to the
  // screen's rect.
  if (_calendar) return;
  _myBgScrollView->setGeometry(rect());
  _calendar = new MonthCalendar(_myBgScrollView->widget());
  _calendar->setGeometry(10, 10, 300, 320);
  _calendar->setFirstDayOfWeek(Qt::Monday);
  _calendar->setDateTextHighlightColor(QColor(255, 53, 0));
  _calendar->setSelectedDateTextHighlightColor(QColor(255, 53, 0));
  _calendar->setShowsNeighbouringDays(true);
  _calendar->setHighlightHook([this](const QDate& date) { return calendarDateHasToHighlight(date); });
  _calendar->setSelectedDate(startDate());
  _calendar->show();
  connect(_calendar, &MonthCalendar::monthChanged, this, [this](const QDate& date) { updateCalendar(date); });
}

void DateSelectionViewController::viewDidAppear() {
  updateCalendar(startDate());
}

void DateSelectionViewController::viewWillDisappear() {
  _lookups.invalidate();
}

void DateSelectionViewController::updateCalendar(const QDate& date) {
  _dayHighlightArray.update(_lookups, _currentDevice, _currentChannelNo, date,
                            [this](const PlaybackTimePickers::List& days) {
                              // A none list, or a calendar not yet made, leaves the view as it is;
                              // otherwise the refresh reads isMarked again through the highlight
                              // hook.
                              if (days && _calendar) _calendar->refresh();
                            });
}

bool DateSelectionViewController::calendarDateHasToHighlight(const QDate& date) const {
  return _dayHighlightArray.isMarked(date);
}

void DateSelectionViewController::selectDate() {
  // Without a calendar there is no selected day, so the delegate is not called.
  if (!_calendar) return;
  if (auto* delegate = _delegate.get())
    delegate->dateSelectionViewController(this, _calendar->selectedDate());
}

}  // namespace ui
