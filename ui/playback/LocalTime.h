#pragma once
// Wall-clock times of the time selectors and timelines, in the device's time
// zone. A wall-clock time that the zone skips (the hour lost when clocks go
// forward) is moved forward by the length of the gap; one that the zone shows
// twice (the hour repeated when clocks go back) takes its first instant. This
// is how the phone platform's calendar resolves them, and every selector
// resolves its times here.
//
// The zone is the system's; tests may set another one.
//
// Threads: any thread.
#include <QDate>
#include <QDateTime>
#include <QString>
#include <QTime>
#include <QTimeZone>
#include <optional>

#include "platform/Timing.h"

namespace ui {

class LocalTime {
 public:
  static QTimeZone zone();
  static void setZone(const QTimeZone& zone);
  static void useSystemZone();

  // The instant shown as `time` on `date`, resolved as above.
  static platform::TimePoint resolve(const QDate& date, const QTime& time);
  // Reads `text` in `format` (a date format, one blank, a time format, such as
  // "yyyy/MM/dd HH:mm:ss") as a wall-clock time; none when it does not read.
  static std::optional<platform::TimePoint> parse(const QString& text, const QString& format);

  static QDateTime toLocal(platform::TimePoint time);
  static QString format(platform::TimePoint time, const QString& format);
  // The zone's offset from GMT at `time`, in seconds.
  static int offsetFromGmt(platform::TimePoint time);

  static platform::TimePoint fromDateTime(const QDateTime& time);
};

}  // namespace ui
