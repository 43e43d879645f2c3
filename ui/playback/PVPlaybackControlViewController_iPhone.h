#pragma once
// The phone's playback selector for a channel of the maker's recorder
// families: a date button that opens the date screen (segue "doSelectDate"),
// and the hour, minute and length pickers (PlaybackTimePickers) in a scrolling
// background view, marking the hours and minutes that hold recordings. "Play"
// hands the start, end and length to the delegate (the viewer), then tells it
// the selector is done.
//
// The opener sets the delegate, the previous start and length, the channel and
// its number before the selector shows. The chosen day lives in
// `lastSelectedDateTime` between the date screen and "Play".
//
// The selector is laid out for portrait: shown in a wide window, it turns the
// device (the window) upright once it has appeared.
//
// Lookups run on the selector's own serial queue; an answer that arrives after
// the selector has left or changed channel is dropped.
//
// Threads: GUI thread only; the delegate is called on it.
#include <QPointer>
#include <memory>
#include <optional>

#include "core/Channel.h"
#include "ui/kit/Screen.h"
#include "ui/playback/DateSelectionViewControllerDelegate.h"
#include "ui/playback/GuardedDelegate.h"
#include "ui/playback/LookupQueue.h"
#include "ui/playback/PVPlaybackControllerDelegate.h"
#include "ui/playback/PlaybackTimePickers.h"

class QLabel;
class QPushButton;
class QScrollArea;

namespace ui {

class BusyOverlay;
class Popover;

class PVPlaybackControlViewController_iPhone : public Screen, public DateSelectionViewControllerDelegate {
  Q_OBJECT

 public:
  static constexpr const char* kSegueDoSelectDate = "doSelectDate";

  explicit PVPlaybackControlViewController_iPhone(QWidget* parent = nullptr);

  void setMyPopoverController(Popover* popover) { _myPopoverController = popover; }
  Popover* myPopoverController() const { return _myPopoverController; }
  void setPlaybackDelegate(PVPlaybackControllerDelegate* delegate) { _playbackDelegate.set(delegate); }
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

  PlaybackTimePickers* pickers() const { return _pickers; }
  QPushButton* datePicker() const { return _datePicker; }
  QPushButton* playButton() const { return _playButton; }
  BusyOverlay* loadingHud() const { return _myLoadingHUD; }

  void updateTimeSeleter(const QDate& date);
  void playIt();
  void selfCloseWindow();

  // DateSelectionViewControllerDelegate
  void dateSelectionViewController(DateSelectionViewController* screen, const QDate& selecteDate) override;

 protected:
  void viewDidLoad() override;
  void viewDidAppear() override;
  void viewWillDisappear() override;
  void resizeEvent(QResizeEvent* event) override;
  void prepareForSegue(Segue& segue, const std::any& sender) override;

 private:
  void initControls();

  PlaybackTimePickers* _pickers = nullptr;
  std::optional<QString> _selectedDateString;
  QPointer<Popover> _popoverCalendarViewController;
  BusyOverlay* _myLoadingHUD = nullptr;
  int _lastSelectedTimeInterval = 0;
  int _currentChannelNo = 0;
  std::optional<platform::TimePoint> _lastSelectedDateTime;
  QPointer<Popover> _myPopoverController;
  std::shared_ptr<core::Channel> _currentDevice;
  QPushButton* _playButton = nullptr;
  GuardedDelegate<PVPlaybackControllerDelegate> _playbackDelegate;
  QPushButton* _datePicker = nullptr;
  QLabel* _startTimeLabel = nullptr;
  QLabel* _timeIntervalLabel = nullptr;
  QScrollArea* _myBgScrollView = nullptr;
  LookupQueue _lookups;
};

}  // namespace ui
