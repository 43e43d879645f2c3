#pragma once
// A month calendar: a title "yyyy - LLLL" (year and stand-alone month name in
// the widget's locale) between a previous-month and a next-month button, a row
// of weekday names and a grid of six weeks, optionally filled with the days of
// the neighbouring months.
//
// Marking: each time the shown month is laid out (a new month, `refresh`, a
// change of locale or first weekday) the highlight hook is asked once for every
// shown day; painting only reads the answers. A marked day of the shown month is
// drawn in the date-text highlight colour, or in the selected one when it is the
// selected day; days of the neighbouring months keep their own colour. The
// selected day is drawn bold at 24 pixels, the others at 16.
//
// Reports: the month buttons move the shown month by one and then report it with
// `monthChanged` (the first day of the newly shown month); pressing a day selects
// it and reports `dateSelected` (a day of a neighbouring month also shows that
// month and reports it). Setting the selected date by code shows its month and
// reports nothing.
//
// Threads: GUI thread only; the hook and the signals are called on it.
#include <QColor>
#include <QDate>
#include <QVector>
#include <QWidget>
#include <functional>

class QLabel;
class QToolButton;

namespace ui {

class MonthCalendar : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kWeeks = 6;

  explicit MonthCalendar(QWidget* parent = nullptr);

  void setFirstDayOfWeek(Qt::DayOfWeek day);
  Qt::DayOfWeek firstDayOfWeek() const { return _firstDay; }
  void setShowsNeighbouringDays(bool on);
  void setHighlightHook(std::function<bool(const QDate&)> hook) { _hook = std::move(hook); }
  void setDateTextHighlightColor(const QColor& color);
  void setSelectedDateTextHighlightColor(const QColor& color);

  void setSelectedDate(const QDate& date);
  QDate selectedDate() const { return _selected; }
  // The first day of the shown month.
  QDate shownMonth() const { return _month; }
  QString monthTitle() const;

  void showPreviousMonth();
  void showNextMonth();
  // Lays the shown month out again, asking the highlight hook again for every day.
  void refresh();

  // Where `date` is drawn (widget coordinates); empty when it is not shown.
  QRect cellRect(const QDate& date) const;
  bool isMarked(const QDate& date) const;
  // The colour the day's number is drawn in now.
  QColor textColor(const QDate& date) const;
  QToolButton* previousButton() const { return _previous; }
  QToolButton* nextButton() const { return _next; }

 signals:
  void monthChanged(const QDate& firstDayOfShownMonth);
  void dateSelected(const QDate& date);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void changeEvent(QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  struct Cell {
    QDate date;
    bool inMonth = false;
    bool marked = false;
  };

  void showMonth(const QDate& anyDay);
  void layOutMonth();
  QRect gridRect() const;
  int headerHeight() const;
  const Cell* cellAt(const QDate& date) const;

  Qt::DayOfWeek _firstDay = Qt::Monday;
  bool _neighbours = true;
  std::function<bool(const QDate&)> _hook;
  QColor _highlight{255, 53, 0};
  QColor _selectedHighlight{255, 53, 0};
  QDate _selected;
  QDate _month;
  QVector<Cell> _cells;
  QToolButton* _previous;
  QToolButton* _next;
  QLabel* _title;
};

}  // namespace ui
