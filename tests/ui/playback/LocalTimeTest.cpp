/*
 * Checks the local-time helpers against fixed zones: resolve turns a date and wall-clock time into
 * an instant, format shows an instant in local time, parse reads text in a given pattern, and
 * offsetFromGmt gives seconds ahead of GMT. Each case installs its zone with ZoneScope before
 * calling them, so all four follow the same local rules.
 */
#include "ui/playback/LocalTime.h"

#include <gtest/gtest.h>

#include "tests/ui/playback/ZoneScope.h"

using testui::gmt;
using testui::ZoneScope;

namespace {

double secondsOf(platform::TimePoint time) {
  return platform::secondsSince1970(time);
}

TEST(LocalTimeTest, WallClockTimesResolveAsThePhoneCalendarDoes) {
  struct Case {
    const char* zone;
    QDate date;
    QTime time;
    double expected;
    const char* shownAs;
  };
  const Case cases[] = {
      // An ordinary time.
      {"Asia/Taipei", {2013, 5, 6}, {10, 0}, gmt(2013, 5, 6, 2, 0), "2013/05/06 10:00:00"},
      {"Europe/Berlin", {2013, 5, 6}, {23, 59}, gmt(2013, 5, 6, 21, 59), "2013/05/06 23:59:00"},
      // In the hour the clocks skip: moved forward by the gap.
      {"Europe/Berlin", {2013, 3, 31}, {2, 30}, gmt(2013, 3, 31, 1, 30), "2013/03/31 03:30:00"},
      {"America/New_York", {2013, 3, 10}, {2, 0}, gmt(2013, 3, 10, 7, 0), "2013/03/10 03:00:00"},
      // In the hour shown twice: its first instant.
      {"Europe/Berlin", {2013, 10, 27}, {2, 30}, gmt(2013, 10, 27, 0, 30), "2013/10/27 02:30:00"},
      {"America/New_York", {2013, 11, 3}, {1, 15}, gmt(2013, 11, 3, 5, 15), "2013/11/03 01:15:00"},
      // Just outside both.
      {"Europe/Berlin", {2013, 3, 31}, {3, 0}, gmt(2013, 3, 31, 1, 0), "2013/03/31 03:00:00"},
      {"Europe/Berlin", {2013, 10, 27}, {3, 0}, gmt(2013, 10, 27, 2, 0), "2013/10/27 03:00:00"},
  };
  for (const Case& c : cases) {
    // Built inside the loop so each case runs in its own zone.
    ZoneScope zone(c.zone);
    SCOPED_TRACE(std::string(c.zone) + " " + c.shownAs);
    const platform::TimePoint resolved = ui::LocalTime::resolve(c.date, c.time);
    // E.g. Berlin 2013/03/31 02:30 does not exist; it becomes 03:30 summer time (GMT+2), which is
    // 01:30 GMT.
    EXPECT_DOUBLE_EQ(secondsOf(resolved), c.expected);
    EXPECT_EQ(ui::LocalTime::format(resolved, "yyyy/MM/dd HH:mm:ss").toStdString(), c.shownAs);
    // Parsing the same wall-clock text must give the same instant as resolve, including in the gap
    // and in the repeated hour.
    const QString text = c.date.toString("yyyy/MM/dd") + c.time.toString(" HH:mm:ss");
    auto parsed = ui::LocalTime::parse(text, "yyyy/MM/dd HH:mm:ss");
    ASSERT_TRUE(parsed);
    EXPECT_DOUBLE_EQ(secondsOf(*parsed), c.expected);
  }
}

TEST(LocalTimeTest, OffsetsAndUnreadableTexts) {
  ZoneScope zone("Europe/Berlin");
  // 00:59 GMT is 01:59 winter time (+3600); from 01:00 GMT, summer time gives +7200.
  EXPECT_EQ(ui::LocalTime::offsetFromGmt(platform::fromSecondsSince1970(gmt(2013, 3, 31, 0, 59))), 3600);
  EXPECT_EQ(ui::LocalTime::offsetFromGmt(platform::fromSecondsSince1970(gmt(2013, 3, 31, 1, 0))), 7200);
  // Month 13, a missing time and hour 25 each make parse return an empty result.
  EXPECT_FALSE(ui::LocalTime::parse("2013/13/01 10:00:00", "yyyy/MM/dd HH:mm:ss"));
  EXPECT_FALSE(ui::LocalTime::parse("2013/05/06", "yyyy/MM/dd HH:mm:ss"));
  EXPECT_FALSE(ui::LocalTime::parse("2013/05/06 25:00:00", "yyyy/MM/dd HH:mm:ss"));
}

}  // namespace
