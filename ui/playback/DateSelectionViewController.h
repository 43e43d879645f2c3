#pragma once
// The phone selector's date screen: a month calendar marking the days of the
// shown month that hold recordings. Pressing a day only moves the calendar's
// selection; the confirm button hands the selected day to the delegate.
//
// Lookups run on the screen's own serial queue; an answer that arrives after
// the screen has left or changed channel is dropped.
//
// Threads: GUI thread only; the delegate is called on it.
#include <QPointer>
#include <memory>
#include <mutex>
#include <optional>

#include "core/Channel.h"
#include "ui/kit/Screen.h"
#include "ui/playback/DateSelectionViewControllerDelegate.h"
#include "ui/playback/GuardedDelegate.h"
#include "ui/playback/LookupQueue.h"
#include "ui/playback/PlaybackTimePickers.h"
#include "ui/playback/RecordedDays.h"

class QPushButton;
class QScrollArea;

namespace ui {

class MonthCalendar;

class DateSelectionViewController : public Screen {
  Q_OBJECT

 public:
  explicit DateSelectionViewController(QWidget* parent = nullptr);

  void setDelegate(DateSelectionViewControllerDelegate* delegate) { _delegate.set(delegate); }
  void setLastSelectedDateTime(std::optional<platform::TimePoint> time) { _lastSelectedDateTime = time; }
  std::optional<platform::TimePoint> lastSelectedDateTime() const { return _lastSelectedDateTime; }
  void setCurrentChannelNo(int number) { _currentChannelNo = number; }
  int currentChannelNo() const { return _currentChannelNo; }
  void setCurrentDevice(const std::shared_ptr<core::Channel>& channel);
  std::shared_ptr<core::Channel> currentDevice() const { return _currentDevice; }

  MonthCalendar* calendar() const { return _calendar; }
  QPushButton* selectIt() const { return _selectIt; }
  PlaybackTimePickers::List dayList() const;

  void updateCalendar(const QDate& date);
  void selectDate();
  bool calendarDateHasToHighlight(const QDate& date) const;

 protected:
  void viewDidLoad() override;
  void viewWillAppear() override;
  void viewDidAppear() override;
  void viewWillDisappear() override;

 private:
  QDate startDate() const;

  MonthCalendar* _calendar = nullptr;
  RecordedDays _dayHighlightArray;
  int _currentChannelNo = 0;
  QPushButton* _selectIt = nullptr;
  std::optional<platform::TimePoint> _lastSelectedDateTime;
  QScrollArea* _myBgScrollView = nullptr;
  GuardedDelegate<DateSelectionViewControllerDelegate> _delegate;
  std::shared_ptr<core::Channel> _currentDevice;
  LookupQueue _lookups;
};

}  // namespace ui
