/*
 * Tests the kit's month calendar through a fixture with a UK English locale and a hook that marks
 * each month's fifth day and counts how often each date is asked. The tests check that each
 * refresh asks the hook once per shown cell and that painting asks nothing. They also check that
 * the month buttons and clicks on days move the shown month and emit monthChanged and
 * dateSelected. Finally, they check how a day's text colour follows its month, its mark and the
 * selection.
 */
#include "ui/kit/MonthCalendar.h"

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <map>

namespace {

// kDeep colours a marked day while it is selected; kOrange colours a marked day that is not.
const QColor kOrange(255, 53, 0), kDeep(200, 20, 0);

// A calendar set up as the playback selectors set theirs: week from Monday,
// neighbouring days shown, the fifth of every month marked.
struct Calendar {
  ui::MonthCalendar calendar;
  std::map<QDate, int> asked;
  QSignalSpy months{&calendar, &ui::MonthCalendar::monthChanged};
  QSignalSpy days{&calendar, &ui::MonthCalendar::dateSelected};

  explicit Calendar(QDate selected = QDate(2013, 5, 6)) {
    calendar.setLocale(QLocale(QLocale::English, QLocale::UnitedKingdom));
    calendar.resize(300, 320);
    calendar.setFirstDayOfWeek(Qt::Monday);
    calendar.setShowsNeighbouringDays(true);
    calendar.setDateTextHighlightColor(kOrange);
    calendar.setSelectedDateTextHighlightColor(kDeep);
    calendar.setHighlightHook([this](const QDate& date) {
      ++asked[date];
      return date.day() == 5;
    });
    calendar.setSelectedDate(selected);
    calendar.refresh();
    calendar.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&calendar));
  }
  // Clears the hook counts so a test can count one refresh on its own.
  void forget() { asked.clear(); }
};

}  // namespace

TEST(MonthCalendar, AsksTheMarkingHookOncePerShownDay) {
  Calendar c;
  c.forget();
  c.calendar.refresh();
  // May 2013 from Monday: 29 April to 9 June, six weeks.
  ASSERT_EQ(c.asked.size(), 42u);
  EXPECT_EQ(c.asked.begin()->first, QDate(2013, 4, 29));
  EXPECT_EQ(c.asked.rbegin()->first, QDate(2013, 6, 9));
  for (const auto& [date, times] : c.asked) EXPECT_EQ(times, 1) << date.toString().toStdString();

  c.calendar.update();
  QTest::qWait(20);
  for (const auto& [date, times] : c.asked) EXPECT_EQ(times, 1) << "painting asks nothing";

  c.calendar.setShowsNeighbouringDays(false);
  c.forget();
  c.calendar.refresh();
  // Without neighbouring days, only the shown month's own 31 days are asked.
  EXPECT_EQ(c.asked.size(), 31u);
  EXPECT_EQ(c.asked.begin()->first, QDate(2013, 5, 1));

  c.calendar.setFirstDayOfWeek(Qt::Sunday);
  c.calendar.setShowsNeighbouringDays(true);
  c.forget();
  c.calendar.refresh();
  // Starting weeks on Sunday moves the first shown cell one day earlier.
  EXPECT_EQ(c.asked.begin()->first, QDate(2013, 4, 28)) << "a week from Sunday";
}

TEST(MonthCalendar, MonthButtonsMoveTheMonthAndReportIt) {
  Calendar c;
  // The title reads the year, a dash, then the month's full name in the set locale.
  EXPECT_EQ(c.calendar.monthTitle(), "2013 - May");
  c.forget();
  QTest::mouseClick(c.calendar.nextButton(), Qt::LeftButton);
  ASSERT_EQ(c.months.count(), 1);
  EXPECT_EQ(c.months.last().at(0).toDate(), QDate(2013, 6, 1));
  EXPECT_EQ(c.calendar.monthTitle(), "2013 - June");
  // A month change lays out the new month at once, asking the hook about all 42 of its cells.
  EXPECT_EQ(c.asked.count(QDate(2013, 6, 15)), 1u) << "the new month is laid out, asking each day";
  EXPECT_EQ(c.asked.size(), 42u);

  QTest::mouseClick(c.calendar.previousButton(), Qt::LeftButton);
  QTest::mouseClick(c.calendar.previousButton(), Qt::LeftButton);
  ASSERT_EQ(c.months.count(), 3);
  EXPECT_EQ(c.months.last().at(0).toDate(), QDate(2013, 4, 1));
  EXPECT_EQ(c.calendar.selectedDate(), QDate(2013, 5, 6)) << "moving the month keeps the selection";

  c.calendar.setSelectedDate(QDate(2014, 1, 20));
  EXPECT_EQ(c.months.count(), 3) << "a selection by code shows its month without a report";
  EXPECT_EQ(c.calendar.shownMonth(), QDate(2014, 1, 1));
  QTest::mouseClick(c.calendar.previousButton(), Qt::LeftButton);
  EXPECT_EQ(c.months.last().at(0).toDate(), QDate(2013, 12, 1)) << "across the year";
  EXPECT_EQ(c.calendar.monthTitle(), "2013 - December");
}

TEST(MonthCalendar, MarksColourDaysOfTheShownMonthOnly) {
  Calendar c(QDate(2013, 6, 5));
  // Days outside the shown month take the neighbour grey even though isMarked still reports their
  // mark. Marked days of the month take the highlight colour, the deep one when selected.
  struct Case {
    QDate date;
    bool marked;
    QColor colour;
    const char* why;
  } cases[] = {
      {QDate(2013, 6, 5), true, kDeep, "the marked selected day"},
      {QDate(2013, 5, 27), false, QColor(180, 180, 180), "a day of May, unmarked"},
      {QDate(2013, 7, 5), true, QColor(180, 180, 180), "a marked day of July keeps the neighbour colour"},
      {QDate(2013, 6, 6), false, QColor(51, 51, 51), "a plain day"},
  };
  for (const Case& k : cases) {
    EXPECT_EQ(c.calendar.isMarked(k.date), k.marked) << k.why;
    EXPECT_EQ(c.calendar.textColor(k.date), k.colour) << k.why;
  }
  c.calendar.setSelectedDate(QDate(2013, 6, 6));
  EXPECT_EQ(c.calendar.textColor(QDate(2013, 6, 5)), kOrange) << "marked, no longer selected";
}

TEST(MonthCalendar, PressingADaySelectsAndReportsIt) {
  Calendar c;
  // cellRect gives a date's cell in widget coordinates, so its centre is a click on that day.
  QTest::mouseClick(&c.calendar, Qt::LeftButton, {}, c.calendar.cellRect(QDate(2013, 5, 20)).center());
  ASSERT_EQ(c.days.count(), 1);
  EXPECT_EQ(c.days.last().at(0).toDate(), QDate(2013, 5, 20));
  EXPECT_EQ(c.calendar.selectedDate(), QDate(2013, 5, 20));
  EXPECT_EQ(c.months.count(), 0);

  QTest::mouseClick(&c.calendar, Qt::LeftButton, {}, c.calendar.cellRect(QDate(2013, 6, 3)).center());
  EXPECT_EQ(c.days.last().at(0).toDate(), QDate(2013, 6, 3));
  ASSERT_EQ(c.months.count(), 1) << "a day of the next month shows that month";
  EXPECT_EQ(c.months.last().at(0).toDate(), QDate(2013, 6, 1));

  // Point (150, 60) lies in the weekday row, so the day count stays at 2.
  QTest::mouseClick(&c.calendar, Qt::LeftButton, {}, QPoint(150, 60));
  EXPECT_EQ(c.days.count(), 2) << "the weekday row is no day";
}
