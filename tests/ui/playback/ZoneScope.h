#pragma once
// Time-zone helpers for the tests of times on screen: a zone chosen for one
// scope, and a GMT reading as seconds since 1970.
#include <QDateTime>
#include <QTimeZone>

#include "ui/playback/LocalTime.h"

namespace testui {

struct ZoneScope {
  explicit ZoneScope(const char* id) { ui::LocalTime::setZone(QTimeZone(id)); }
  ~ZoneScope() { ui::LocalTime::useSystemZone(); }
};

inline double gmt(int y, int mo, int d, int h, int mi, int s = 0) {
  return double(QDateTime(QDate(y, mo, d), QTime(h, mi, s), QTimeZone::utc()).toSecsSinceEpoch());
}

}  // namespace testui
