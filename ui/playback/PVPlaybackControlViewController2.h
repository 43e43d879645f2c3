#pragma once
// The tablet's calendar playback selector for a channel of the maker's recorder
// families: a month calendar marking the days that hold recordings, and hour,
// minute and length pickers (PlaybackTimePickers) marking the hours and minutes
// that do. "Play" hands the start, end and length to the delegate (the viewer),
// then tells it the selector is done.
//
// The opener sets the popover, the delegate, the previous start and length, the
// channel and its number before the selector shows.
//
// Lookups: the recorded days of the shown month and the minutes of the chosen
// day are asked from the channel on the selector's own serial queue (they block
// until the recorder answers). An answer that arrives after the selector has
// left the screen or changed channel is dropped.
//
// Threads: GUI thread only; the delegate is called on it.
#include <QDate>
#include <QPointer>
#include <memory>
#include <mutex>
#include <optional>

#include "core/Channel.h"
#include "ui/kit/Screen.h"
#include "ui/playback/GuardedDelegate.h"
#include "ui/playback/LookupQueue.h"
#include "ui/playback/PVPlaybackController2Delegate.h"
#include "ui/playback/PlaybackTimePickers.h"
#include "ui/playback/RecordedDays.h"

class QLabel;
class QPushButton;

namespace ui {

class BusyOverlay;
class MonthCalendar;
class Popover;

class PVPlaybackControlViewController2 : public Screen {
  Q_OBJECT

 public:
  explicit PVPlaybackControlViewController2(QWidget* parent = nullptr);
  ~PVPlaybackControlViewController2() override;

  // Set by the opener.
  void setMyPopoverController(Popover* popover) { _myPopoverController = popover; }
  Popover* myPopoverController() const { return _myPopoverController; }
  void setPlaybackDelegate(PVPlaybackController2Delegate* delegate) { _playbackDelegate.set(delegate); }
  void setLastSelectedDateTime(std::optional<platform::TimePoint> time) { _lastSelectedDateTime = time; }
  std::optional<platform::TimePoint> lastSelectedDateTime() const { return _lastSelectedDateTime; }
  void setLastSelectedTimeInterval(int seconds) { _lastSelectedTimeInterval = seconds; }
  int lastSelectedTimeInterval() const { return _lastSelectedTimeInterval; }
  void setCurrentDevice(const std::shared_ptr<core::Channel>& channel);
  std::shared_ptr<core::Channel> currentDevice() const { return _currentDevice; }
  void setCurrentChannelNo(int number) { _currentChannelNo = number; }
  int currentChannelNo() const { return _currentChannelNo; }

  std::optional<QString> selectedDateString() const { return _selectedDateString; }
  void setSelectedDateString(std::optional<QString> day) { _selectedDateString = std::move(day); }
  QDate lastSelectedDate() const { return _lastSelectedDate; }

  MonthCalendar* calendar() const { return _calendar; }
  PlaybackTimePickers* pickers() const { return _pickers; }
  QPushButton* playButton() const { return _playButton; }
  BusyOverlay* loadingHud() const { return _myLoadingHUD; }
  PlaybackTimePickers::List dayList() const;

  void updateCalendar(const QDate& date);
  void updateTimeSelector(const QDate& date, bool showLoading);
  void playIt();
  void selfCloseWindow();
  bool calendarDateHasToHighlight(const QDate& date) const;

 protected:
  void viewDidLoad() override;
  void viewDidAppear() override;
  void viewWillDisappear() override;
  void changeEvent(QEvent* event) override;

 private:
  void initControls();
  QDate startDate() const;

  MonthCalendar* _calendar = nullptr;
  PlaybackTimePickers* _pickers = nullptr;
  RecordedDays _dayHighlightArray;
  std::optional<QString> _selectedDateString;
  QDate _lastSelectedDate;
  BusyOverlay* _myLoadingHUD = nullptr;
  int _lastSelectedTimeInterval = 0;
  int _currentChannelNo = 0;
  QPushButton* _playButton = nullptr;
  QLabel* _startTimeLabel = nullptr;
  QLabel* _timeIntervalLabel = nullptr;
  std::optional<platform::TimePoint> _lastSelectedDateTime;
  QPointer<Popover> _myPopoverController;
  GuardedDelegate<PVPlaybackController2Delegate> _playbackDelegate;
  std::shared_ptr<core::Channel> _currentDevice;
  LookupQueue _lookups;
};

}  // namespace ui
