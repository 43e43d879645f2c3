#include "ui/playback/LocalTime.h"

#include <algorithm>
#include <cmath>
#include <mutex>

namespace ui {
namespace {

std::mutex zoneMutex;
std::optional<QTimeZone> chosenZone;

int offsetAt(const QTimeZone& zone, qint64 secondsSince1970) {
  return zone.offsetFromUtc(QDateTime::fromSecsSinceEpoch(secondsSince1970, QTimeZone::utc()));
}

}  // namespace

QTimeZone LocalTime::zone() {
  std::lock_guard lock(zoneMutex);
  return chosenZone ? *chosenZone : QTimeZone::systemTimeZone();
}

void LocalTime::setZone(const QTimeZone& zone) {
  std::lock_guard lock(zoneMutex);
  chosenZone = zone;
}

void LocalTime::useSystemZone() {
  std::lock_guard lock(zoneMutex);
  chosenZone.reset();
}

platform::TimePoint LocalTime::resolve(const QDate& date, const QTime& time) {
  const QTimeZone tz = zone();
  // The wall-clock reading counted as if it were GMT.
  const qint64 wall =
      QDateTime(date, QTime(time.hour(), time.minute(), time.second()), QTimeZone::utc()).toSecsSinceEpoch();
  // Offsets change at most once within a day around any real time, so the
  // offsets a day before and a day after are the only candidates.
  const int before = offsetAt(tz, wall - 86400);
  const int after = offsetAt(tz, wall + 86400);
  std::optional<qint64> first;
  for (int offset : {before, after}) {
    const qint64 instant = wall - offset;
    if (offsetAt(tz, instant) == offset) first = first ? std::min(*first, instant) : instant;
  }
  // In a gap: read with the offset from before it, which lands the length of
  // the gap later on the clock.
  const qint64 seconds = first ? *first : wall - before;
  return platform::fromSecondsSince1970(double(seconds) + time.msec() / 1000.0);
}

std::optional<platform::TimePoint> LocalTime::parse(const QString& text, const QString& format) {
  // Date and time are read apart: read together, a reading in a gap of the
  // system's zone would already have been moved by Qt.
  const qsizetype textSpace = text.indexOf(' '), formatSpace = format.indexOf(' ');
  if (textSpace < 0 || formatSpace < 0) return std::nullopt;
  const QDate date = QDate::fromString(text.left(textSpace), format.left(formatSpace));
  const QTime time = QTime::fromString(text.mid(textSpace + 1), format.mid(formatSpace + 1));
  if (!date.isValid() || !time.isValid()) return std::nullopt;
  return resolve(date, time);
}

platform::TimePoint LocalTime::fromDateTime(const QDateTime& time) {
  return platform::fromSecondsSince1970(double(time.toMSecsSinceEpoch()) / 1000.0);
}

QDateTime LocalTime::toLocal(platform::TimePoint time) {
  const double ms = std::floor(platform::secondsSince1970(time) * 1000.0);
  return QDateTime::fromMSecsSinceEpoch(qint64(ms), zone());
}

QString LocalTime::format(platform::TimePoint time, const QString& format) {
  return toLocal(time).toString(format);
}

int LocalTime::offsetFromGmt(platform::TimePoint time) {
  return offsetAt(zone(), qint64(std::floor(platform::secondsSince1970(time))));
}

}  // namespace ui
