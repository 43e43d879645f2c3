#pragma once
// ui/playback/: the time selectors that start a playback: the
// Dynacolor-platform recorder's (this file), the maker's calendar selectors for
// tablets (PVPlaybackControlViewController2) and phones
// (PVPlaybackControlViewController_iPhone) with its date screen, their
// delegate protocols, the pickers they share (PlaybackTimePickers,
// PVTimeIntrvalPickerView), the recorder lookups (LookupQueue, RecordedDays)
// and local time (LocalTime). It uses only the kit.
//
// The Dynacolor-platform recorder's time selector: a date-and-time picker and
// "Play", which hands the delegate (the viewer) a span of one minute starting
// at the chosen local time, both ends shifted forward by the time zone's offset
// from GMT at each of them (the recorder reads GMT readings as its local
// time), then tells it the selector is done. Its texts are shown as written.
//
// The length chooser is hidden; it stands on its first position (60 s) unless
// a previous length put it elsewhere (120, 300 or 600 s).
//
// Threads: GUI thread only; the span is computed on the global queue and the
// delegate is called on the GUI thread, span first, so that the selector it
// names is still there while the delegate reads it.
#include <QPointer>
#include <optional>

#include "ui/kit/GuiRelay.h"
#include "ui/kit/Screen.h"
#include "ui/playback/GuardedDelegate.h"
#include "ui/playback/PVPlaybackControlViewControllerDelegate.h"

class QComboBox;
class QDateTimeEdit;
class QLabel;
class QPushButton;

namespace ui {

class Popover;

class PVPlaybackControlViewController : public Screen {
  Q_OBJECT

 public:
  explicit PVPlaybackControlViewController(QWidget* parent = nullptr);

  // The length in seconds of chooser position `index` (60 for any other).
  static int lengthOfPosition(int index);
  // The chooser's position for a previous length in seconds.
  static int positionOfLength(int seconds);
  // A span's end shifted by the zone's offset at it.
  static platform::TimePoint shiftedByOffset(platform::TimePoint time);

  void setMyPopoverController(Popover* popover) { _myPopoverController = popover; }
  Popover* myPopoverController() const { return _myPopoverController; }
  void setPlaybackDelegate(PVPlaybackControlViewControllerDelegate* delegate) {
    _playbackDelegate.set(delegate);
  }
  void setLastSelectedDate(std::optional<platform::TimePoint> date) { _lastSelectedDate = date; }
  std::optional<platform::TimePoint> lastSelectedDate() const { return _lastSelectedDate; }
  void setLastSelectedTimeInterval(int seconds) { _lastSelectedTimeInterval = seconds; }
  int lastSelectedTimeInterval() const { return _lastSelectedTimeInterval; }

  QDateTimeEdit* datetimePicker() const { return _datetimePicker; }
  QComboBox* timeIntervalMinutes() const { return _timeIntervalMinutes; }
  QPushButton* playButton() const { return _playButton; }
  QLabel* playbackStartTime() const { return _playbackStartTime; }
  QLabel* timeIntervalBar() const { return _timeIntervalBar; }
  // Shows `time` (wall clock in the device's zone) on the picker.
  void setPickerTime(platform::TimePoint time);

  void playIt();
  void selfCloseWindow();

 protected:
  void viewDidLoad() override;
  void viewWillAppear() override;
  void viewWillDisappear() override;

 private:
  int _lastSelectedTimeInterval = 0;
  std::optional<platform::TimePoint> _lastSelectedDate;
  QPointer<Popover> _myPopoverController;
  QDateTimeEdit* _datetimePicker = nullptr;
  QComboBox* _timeIntervalMinutes = nullptr;
  QPushButton* _playButton = nullptr;
  QLabel* _timeIntervalBar = nullptr;
  QLabel* _playbackStartTime = nullptr;
  GuardedDelegate<PVPlaybackControlViewControllerDelegate> _playbackDelegate;
  // The span computed off the GUI thread comes back through it.
  using Relay = GuiRelay<PVPlaybackControlViewController>;
  OwnedRelay<Relay> _relay;
};

}  // namespace ui
