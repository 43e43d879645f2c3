#pragma once
// The hour, minute and length pickers that the two calendar playback selectors
// (tablet and phone) share, with their titles, settings, selections and marks.
// An hour is marked when any of its minutes holds recordings, a minute when it
// does under the chosen hour; the length picker is always marked (its marked
// colours are grey and, selected, orange). The minute list (1440 texts "0" or
// "1", as the recorder answers them) is held under a lock of its own.
//
// Also the recorder lookups, the span of a playback and the "Play" step that
// both selectors use.
//
// Threads: GUI thread, except the static lookups (any thread but the GUI's:
// they block until the recorder answers) and `minuteList`/`setMinuteList`
// (any thread).
#include <QObject>
#include <QRect>
#include <QStringList>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/Channel.h"
#include "platform/Timing.h"

namespace ui {

class HorizontalPicker;

class PlaybackTimePickers : public QObject {
  Q_OBJECT

 public:
  using List = std::optional<std::vector<std::string>>;

  // `host` is the view the pickers are placed in.
  explicit PlaybackTimePickers(QWidget* host);

  static QStringList hourTitles();
  static QStringList minuteTitles();
  static QStringList intervalTitles();
  // The length picker's position for a previous length in seconds: 0 for none
  // (0), the first length whose minutes × 60 equal it, else 0.
  static int intervalPosition(int lastSelectedTimeInterval);

  void placeTimeHourPicker(const QRect& frame, int initPosition);
  void placeTimeMinPicker(const QRect& frame, int initPosition);
  void placeTimeIntervalPicker(const QRect& frame, int initPosition);
  HorizontalPicker* timeHourPicker() const { return _timeHourPicker; }
  HorizontalPicker* timeMinPicker() const { return _timeMinPicker; }
  HorizontalPicker* timeIntervalPicker() const { return _timeIntervalPicker; }

  int selectedHour() const { return _selectedHour; }
  int selectedMin() const { return _selectedMin; }
  int selectedInterval() const { return _selectedInterval; }
  // Choosing an hour reloads the minute picker: at once, or on a later turn.
  void setReloadsMinutesLater(bool later) { _reloadMinutesLater = later; }

  List minuteList() const;
  void setMinuteList(List list);
  void reloadHourAndMinute();
  bool titleHasToHighlightAtIndex(const HorizontalPicker* picker, int index) const;

  // Recorded days of a month and minutes of a day of a maker channel (Axo, Bexo
  // or Cirro); none for any other channel or a failed lookup. They block.
  static List checkRecordedDays(const std::shared_ptr<core::Channel>& device, int channel, int year,
                                int month);
  static List checkRecordedMins(const std::shared_ptr<core::Channel>& device, int channel, int year,
                                int month, int day);
  static bool isMakerChannel(const std::shared_ptr<core::Channel>& device);
  // Whether a day list marks `day` (element `day` reads as that number).
  static bool dayIsMarked(const List& days, int day);

  // The start of a playback on the day "yyyy/MM/dd" at hour:minute:00 local
  // time, and its end `seconds` later.
  struct Span {
    platform::TimePoint start, end;
  };
  static std::optional<Span> span(const QString& day, int hour, int minute, int seconds);
  // "Play" on `screen`: without a chosen day, the alert asking for one.
  // Otherwise the span of the day at the chosen hour and minute with the chosen
  // length goes to `startPlay` (with the length in seconds), then, while
  // `screen` is still there, `popOverDidFinish` runs. A local-time calculation
  // without the network, so it runs at once on the GUI thread.
  void play(QWidget& screen, const std::optional<QString>& day,
            const std::function<void(const Span& span, int seconds)>& startPlay,
            const std::function<void()>& popOverDidFinish) const;

 private:
  HorizontalPicker* makePicker(const QRect& frame, const QStringList* titles, bool isInterval);

  QWidget* _host;
  HorizontalPicker* _timeHourPicker = nullptr;
  HorizontalPicker* _timeMinPicker = nullptr;
  HorizontalPicker* _timeIntervalPicker = nullptr;
  QStringList _timeHourTitleArray = hourTitles();
  QStringList _timeMinTitleArray = minuteTitles();
  QStringList _timeIntervalTitleArray = intervalTitles();
  int _selectedHour = 0, _selectedMin = 0, _selectedInterval = 0;
  bool _reloadMinutesLater = false;
  mutable std::mutex _minutesMutex;
  List _minHighlightArray;
};

}  // namespace ui
