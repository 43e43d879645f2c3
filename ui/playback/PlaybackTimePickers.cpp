/*
 * Builds the three horizontal pickers that the playback selectors share and computes their marks
 * from the minute list. It also wraps the blocking recorder lookups, turns a day and a time into a
 * playback span, and performs the "Play" step. The hour and minute marks read `_minHighlightArray`
 * under `_minutesMutex`, since the list may be set from any thread. Picking an hour sets
 * `_selectedHour`, and the minute marks depend on it, so the minute picker is reloaded. `play`
 * combines the selections into a start, an end and a length.
 */
#include "ui/playback/PlaybackTimePickers.h"

#include <QFont>
#include <QPointer>

#include "recorders/ryx/ZorvelRecorders.h"
#include "ui/kit/AlertView.h"
#include "ui/kit/GuiThread.h"
#include "ui/kit/HorizontalPicker.h"
#include "ui/kit/StringTable.h"
#include "ui/playback/LocalTime.h"

namespace ui {
namespace {

const QColor kGrey(60, 60, 60);
const QColor kOrange(255, 53, 0);

// Titles are zero-padded positions, "00" up to count-1, so a title's value equals its index.
QStringList numbered(int count) {
  QStringList titles;
  for (int i = 0; i < count; ++i) titles << QString::asprintf("%02d", i);
  return titles;
}

}  // namespace

PlaybackTimePickers::PlaybackTimePickers(QWidget* host) : QObject(host), _host(host) {}

QStringList PlaybackTimePickers::hourTitles() {
  return numbered(24);
}

QStringList PlaybackTimePickers::minuteTitles() {
  return numbered(60);
}

QStringList PlaybackTimePickers::intervalTitles() {
  return {"1", "5", "10", "15", "30", "60"};
}

int PlaybackTimePickers::intervalPosition(int lastSelectedTimeInterval) {
  // A previous length of 0 maps to position 0 ("1"), as does any length not in the list; for
  // example, 120 seconds matches none. A match of 900 seconds gives position 3 ("15").
  if (lastSelectedTimeInterval == 0) return 0;
  const QStringList titles = intervalTitles();
  for (int i = 0; i < titles.size(); ++i)
    if (titles[i].toInt() * 60 == lastSelectedTimeInterval) return i;
  return 0;
}

HorizontalPicker* PlaybackTimePickers::makePicker(const QRect& frame, const QStringList* titles,
                                                  bool isInterval) {
  auto* picker = new HorizontalPicker(_host);
  picker->setGeometry(frame);
  picker->setBackgroundColor(kGrey);
  picker->setTextColor(Qt::gray);
  picker->setSelectedTextColor(Qt::white);
  // The length picker is always marked, so its marked titles use grey rather than orange.
  picker->setTextHighlightColor(isInterval ? QColor(Qt::gray) : kOrange);
  picker->setSelectedTextHighlightColor(kOrange);
  QFont bold = picker->font();
  bold.setBold(true);
  bold.setPixelSize(16);
  picker->setFont(bold);
  picker->setSelectionPoint(QPoint(frame.width() / 2, 0));
  picker->setIndicatorPosition(HorizontalPicker::IndicatorBottom);
  // The hook captures the picker, so `titleHasToHighlightAtIndex` can tell which of the three
  // pickers is asking.
  picker->setHighlightHook([this, picker](int index) { return titleHasToHighlightAtIndex(picker, index); });
  // The titles are member arrays of this object, so the pointer stays valid while the pickers use
  // it.
  picker->setDataSource([titles] { return int(titles->size()); },
                        [titles](int index) { return titles->value(index); });
  picker->show();
  return picker;
}

void PlaybackTimePickers::placeTimeHourPicker(const QRect& frame, int initPosition) {
  _timeHourPicker = makePicker(frame, &_timeHourTitleArray, false);
  connect(_timeHourPicker, &HorizontalPicker::elementSelected, this, [this](int index) {
    // The minute marks depend on `_selectedHour`, so the minute picker must reload after every
    // hour change.
    _selectedHour = _timeHourTitleArray.value(index).toInt();
    if (!_reloadMinutesLater) {
      if (_timeMinPicker) _timeMinPicker->reloadData();
      return;
    }
    onGuiThread(this, [this] {
      if (_timeMinPicker) _timeMinPicker->reloadData();
    });
  });
  // Inside `makePicker`, `_timeHourPicker` was not yet assigned, so marks computed there would all
  // be false; reloading here recomputes them.
  _timeHourPicker->reloadData();  // the marks ask which picker this is
  _timeHourPicker->scrollToElement(initPosition);
}

void PlaybackTimePickers::placeTimeMinPicker(const QRect& frame, int initPosition) {
  _timeMinPicker = makePicker(frame, &_timeMinTitleArray, false);
  connect(_timeMinPicker, &HorizontalPicker::elementSelected, this,
          [this](int index) { _selectedMin = _timeMinTitleArray.value(index).toInt(); });
  _timeMinPicker->reloadData();
  _timeMinPicker->scrollToElement(initPosition);
}

void PlaybackTimePickers::placeTimeIntervalPicker(const QRect& frame, int initPosition) {
  _timeIntervalPicker = makePicker(frame, &_timeIntervalTitleArray, true);
  connect(_timeIntervalPicker, &HorizontalPicker::elementSelected, this,
          [this](int index) { _selectedInterval = _timeIntervalTitleArray.value(index).toInt(); });
  _timeIntervalPicker->reloadData();
  _timeIntervalPicker->scrollToElement(initPosition);
}

PlaybackTimePickers::List PlaybackTimePickers::minuteList() const {
  // The lock pairs with `setMinuteList`, which lookups may call from another thread.
  std::lock_guard lock(_minutesMutex);
  return _minHighlightArray;
}

void PlaybackTimePickers::setMinuteList(List list) {
  std::lock_guard lock(_minutesMutex);
  _minHighlightArray = std::move(list);
}

void PlaybackTimePickers::reloadHourAndMinute() {
  if (_timeHourPicker) _timeHourPicker->reloadData();
  if (_timeMinPicker) _timeMinPicker->reloadData();
}

bool PlaybackTimePickers::titleHasToHighlightAtIndex(const HorizontalPicker* picker, int index) const {
  if (picker && picker == _timeIntervalPicker) return true;
  std::lock_guard lock(_minutesMutex);
  if (!_minHighlightArray) return false;
  const auto& minutes = *_minHighlightArray;
  // Out-of-range indices count as unrecorded, so a short or empty list marks nothing past its end.
  auto recorded = [&](int i) { return i >= 0 && size_t(i) < minutes.size() && minutes[size_t(i)] == "1"; };
  if (picker && picker == _timeHourPicker) {
    // Hour 2 is marked if any of elements 120 to 179 is "1".
    for (int m = 0; m < 60; ++m)
      if (recorded(index * 60 + m)) return true;
    return false;
  }
  // With hour 14 chosen, minute 35 reads element 14 × 60 + 35 = 875.
  if (picker && picker == _timeMinPicker) return recorded(_selectedHour * 60 + index);
  return false;
}

bool PlaybackTimePickers::isMakerChannel(const std::shared_ptr<core::Channel>& device) {
  return std::dynamic_pointer_cast<recorders::ZorvelAxoNVRChannel>(device) ||
         std::dynamic_pointer_cast<recorders::ZorvelBexoNVRChannel>(device) ||
         std::dynamic_pointer_cast<recorders::ZorvelCirroNVRChannel>(device);
}

PlaybackTimePickers::List PlaybackTimePickers::checkRecordedDays(const std::shared_ptr<core::Channel>& device,
                                                                 int channel, int year, int month) {
  // Other channels get none without any recorder call, which leaves nothing marked.
  if (!isMakerChannel(device)) return std::nullopt;
  return std::static_pointer_cast<recorders::RyxNVRChannel>(device)->getRecordedDays(channel, year, month);
}

PlaybackTimePickers::List PlaybackTimePickers::checkRecordedMins(const std::shared_ptr<core::Channel>& device,
                                                                 int channel, int year, int month, int day) {
  if (!isMakerChannel(device)) return std::nullopt;
  return std::static_pointer_cast<recorders::RyxNVRChannel>(device)->getRecordedMins(channel, year, month,
                                                                                     day);
}

bool PlaybackTimePickers::dayIsMarked(const List& days, int day) {
  // Element `day` must parse as that same number; for example, days[5] == "5" marks day 5, while
  // "0" or non-numeric text does not.
  if (!days || day < 0 || size_t(day) >= days->size()) return false;
  bool ok = false;
  const int value = QString::fromStdString((*days)[size_t(day)]).toInt(&ok);
  return ok && value == day;
}

std::optional<PlaybackTimePickers::Span> PlaybackTimePickers::span(const QString& day, int hour, int minute,
                                                                   int seconds) {
  // Hour 9 and minute 5 give the text "<day> 09:05:00"; if the day text fails to parse, there is
  // no span.
  const QString text = day + QString::asprintf(" %02i:%02i:00", hour, minute);
  auto start = LocalTime::parse(text, "yyyy/MM/dd HH:mm:ss");
  if (!start) return std::nullopt;
  // With 900 seconds, the end is 15 minutes after the start.
  return Span{*start, *start + std::chrono::seconds(seconds)};
}

void PlaybackTimePickers::play(QWidget& screen, const std::optional<QString>& day,
                               const std::function<void(const Span&, int)>& startPlay,
                               const std::function<void()>& popOverDidFinish) const {
  if (!day) {
    AlertView::showMessage(screen, localized("ErrorMessageTitle"), localized("PleaseSelectDate"),
                           localized("CancelButtonTitleOK"));
    return;
  }
  // The length picker's title is in minutes, so "15" gives 900 seconds.
  const int seconds = _selectedInterval * 60;
  const auto start = span(*day, _selectedHour, _selectedMin, seconds);
  // An unparsable day ends "Play" with no message and no callback.
  if (!start) return;
  // The delegate may close the screen, and these pickers with it.
  QPointer<QWidget> guarded(&screen);
  startPlay(*start, seconds);
  if (guarded) popOverDidFinish();
}

}  // namespace ui
