/*
 * Holds the first day of the shown month, the selected day and a grid of 6x7 cells. layOutMonth
 * rebuilds the grid whenever the month, the first weekday, the neighbour option or the locale
 * changes, or when refresh is called, and it asks the highlight hook once per shown day. Painting,
 * hit testing and the query methods only read the cells. A cell's rectangle comes from its index
 * alone, so painting and clicks agree on where each day is. The month buttons and the title sit in
 * a 44 px header, and the weekday row lies below it.
 */
#include "ui/kit/MonthCalendar.h"

#include <QEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QToolButton>

#include "ui/kit/KitImage.h"

namespace ui {
namespace {

// The weekday row is 22 px high and sits under the 44 px header, so the grid starts at y = 66.
constexpr int kWeekdayRow = 22;
const QColor kPlain(51, 51, 51);
const QColor kToday(30, 111, 217);
const QColor kNeighbour(180, 180, 180);
const QColor kSelectedText(255, 255, 255);
const QColor kSelectedBackground(60, 60, 60);
const QColor kHeader(60, 60, 60);
const QColor kGridLine(221, 221, 221);

QToolButton* arrowButton(QWidget* parent, const QString& image) {
  auto* button = new QToolButton(parent);
  button->setIcon(QIcon(kitImage(image)));
  button->setIconSize(QSize(24, 24));
  button->setAutoRaise(true);
  button->setStyleSheet(
      "QToolButton { border: none; background: transparent; }"
      "QToolButton:pressed { background: rgba(255,255,255,40); border-radius: 4px; }");
  return button;
}

}  // namespace

MonthCalendar::MonthCalendar(QWidget* parent) : QWidget(parent) {
  // Opaque painting is safe here because paintEvent first fills the whole widget with white.
  setAttribute(Qt::WA_OpaquePaintEvent);
  _previous = arrowButton(this, "left_arrow.png");
  _next = arrowButton(this, "right_arrow.png");
  _title = new QLabel(this);
  _title->setAlignment(Qt::AlignCenter);
  _title->setStyleSheet("color: white; font-weight: bold; font-size: 17px; background: transparent;");
  connect(_previous, &QToolButton::clicked, this, [this] {
    showPreviousMonth();
    emit monthChanged(_month);
  });
  connect(_next, &QToolButton::clicked, this, [this] {
    showNextMonth();
    emit monthChanged(_month);
  });
  // _month starts out invalid, so this always lays out the current month.
  setSelectedDate(QDate::currentDate());
}

void MonthCalendar::setFirstDayOfWeek(Qt::DayOfWeek day) {
  // Returning early avoids a layout and another round of hook calls when nothing changes.
  if (day == _firstDay) return;
  _firstDay = day;
  layOutMonth();
}

void MonthCalendar::setShowsNeighbouringDays(bool on) {
  if (on == _neighbours) return;
  _neighbours = on;
  layOutMonth();
}

void MonthCalendar::setDateTextHighlightColor(const QColor& color) {
  // The colours only affect painting, so a repaint is enough and the hook is not asked again.
  _highlight = color;
  update();
}

void MonthCalendar::setSelectedDateTextHighlightColor(const QColor& color) {
  _selectedHighlight = color;
  update();
}

void MonthCalendar::setSelectedDate(const QDate& date) {
  if (!date.isValid()) return;
  _selected = date;
  // Within the shown month, only a repaint happens and the marks are kept.
  if (QDate(date.year(), date.month(), 1) != _month) {
    showMonth(date);
  } else {
    update();
  }
}

QString MonthCalendar::monthTitle() const {
  return QString::number(_month.year()) + " - " +
         locale().standaloneMonthName(_month.month(), QLocale::LongFormat);
}

void MonthCalendar::showPreviousMonth() {
  showMonth(_month.addMonths(-1));
}

void MonthCalendar::showNextMonth() {
  showMonth(_month.addMonths(1));
}

void MonthCalendar::refresh() {
  layOutMonth();
}

void MonthCalendar::showMonth(const QDate& anyDay) {
  _month = QDate(anyDay.year(), anyDay.month(), 1);
  layOutMonth();
}

void MonthCalendar::layOutMonth() {
  _title->setText(monthTitle());
  // lead is the number of days shown before the 1st. If the 1st is a Wednesday (3) and weeks start
  // on Monday (1), lead is (3-1+7)%7 = 2. With weeks starting on Sunday (7), it is (3-7+7)%7 = 3.
  const int lead = (_month.dayOfWeek() - _firstDay + 7) % 7;
  const QDate first = _month.addDays(-lead);
  _cells.clear();
  _cells.reserve(kWeeks * 7);
  for (int i = 0; i < kWeeks * 7; ++i) {
    Cell cell;
    cell.date = first.addDays(i);
    cell.inMonth = cell.date.month() == _month.month();
    // A hidden neighbour day keeps its cell, so the grid stays at 42 cells, but its date becomes
    // invalid. Painting, clicks and lookups skip such cells.
    if (!cell.inMonth && !_neighbours) cell.date = QDate();
    // The hook is asked only about days that are shown.
    if (cell.date.isValid() && _hook) cell.marked = _hook(cell.date);
    _cells.push_back(cell);
  }
  update();
}

int MonthCalendar::headerHeight() const {
  return 44;
}

QRect MonthCalendar::gridRect() const {
  const int top = headerHeight() + kWeekdayRow;
  return QRect(0, top, width(), height() - top);
}

const MonthCalendar::Cell* MonthCalendar::cellAt(const QDate& date) const {
  for (const Cell& cell : _cells) {
    if (cell.date.isValid() && cell.date == date) return &cell;
  }
  return nullptr;
}

QRect MonthCalendar::cellRect(const QDate& date) const {
  const QRect grid = gridRect();
  for (int i = 0; i < _cells.size(); ++i) {
    if (!_cells[i].date.isValid() || _cells[i].date != date) continue;
    // Edges are integer fractions of the grid, so the cells tile it without gaps. With a width of
    // 700, column 2 spans x from 200 to 299.
    const int column = i % 7;
    const int row = i / 7;
    const int x0 = grid.left() + grid.width() * column / 7;
    const int x1 = grid.left() + grid.width() * (column + 1) / 7;
    const int y0 = grid.top() + grid.height() * row / kWeeks;
    const int y1 = grid.top() + grid.height() * (row + 1) / kWeeks;
    // The right and bottom edges stop one pixel short, so neighbouring cells never share a point
    // and a click matches only one cell.
    return QRect(QPoint(x0, y0), QPoint(x1 - 1, y1 - 1));
  }
  return {};
}

bool MonthCalendar::isMarked(const QDate& date) const {
  const Cell* cell = cellAt(date);
  return cell && cell->marked;
}

QColor MonthCalendar::textColor(const QDate& date) const {
  const Cell* cell = cellAt(date);
  if (!cell) return {};
  const bool selected = date == _selected;
  // A neighbouring day keeps its grey colour even when it is marked or selected.
  if (!cell->inMonth) return kNeighbour;
  if (cell->marked) return selected ? _selectedHighlight : _highlight;
  if (selected) return kSelectedText;
  return date == QDate::currentDate() ? kToday : kPlain;
}

void MonthCalendar::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // The 36 px buttons are centred in the 44 px header: (44 - 36) / 2 = 4.
  _previous->setGeometry(4, (headerHeight() - 36) / 2, 36, 36);
  _next->setGeometry(width() - 40, (headerHeight() - 36) / 2, 36, 36);
  _title->setGeometry(44, 0, width() - 88, headerHeight());
}

void MonthCalendar::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::LocaleChange) layOutMonth();
}

void MonthCalendar::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.fillRect(rect(), Qt::white);
  painter.fillRect(QRect(0, 0, width(), headerHeight() + kWeekdayRow), kHeader);

  QFont small = font();
  small.setPixelSize(11);
  painter.setFont(small);
  painter.setPen(QColor(200, 200, 200));
  for (int column = 0; column < 7; ++column) {
    // Maps a column to a Qt weekday from 1 to 7. With weeks starting on Sunday (7), column 0 gives
    // (6+0)%7+1 = 7 and column 1 gives 1.
    const int day = (_firstDay - 1 + column) % 7 + 1;
    const QRect r(width() * column / 7, headerHeight(), width() / 7, kWeekdayRow);
    painter.drawText(r, Qt::AlignCenter, locale().dayName(day, QLocale::ShortFormat));
  }

  const QRect grid = gridRect();
  painter.setPen(kGridLine);
  // Draws only the five lines between rows, with none above or below the grid.
  for (int row = 1; row < kWeeks; ++row) {
    const int y = grid.top() + grid.height() * row / kWeeks;
    painter.drawLine(grid.left(), y, grid.right(), y);
  }

  QFont plain = font();
  plain.setPixelSize(16);
  QFont bold = font();
  bold.setPixelSize(24);
  bold.setBold(true);
  for (const Cell& cell : _cells) {
    if (!cell.date.isValid()) continue;
    const QRect r = cellRect(cell.date);
    const bool selected = cell.date == _selected;
    if (selected) {
      painter.setPen(Qt::NoPen);
      painter.setBrush(kSelectedBackground);
      // The selection background is inset by 3 px inside the cell.
      painter.drawRoundedRect(r.adjusted(3, 3, -3, -3), 6, 6);
    }
    painter.setFont(selected ? bold : plain);
    painter.setPen(textColor(cell.date));
    painter.drawText(r, Qt::AlignCenter, QString::number(cell.date.day()));
  }
}

void MonthCalendar::mouseReleaseEvent(QMouseEvent* event) {
  const QPoint point = event->position().toPoint();
  for (const Cell& cell : _cells) {
    if (!cell.date.isValid() || !cellRect(cell.date).contains(point)) continue;
    const QDate date = cell.date;
    // These values are copied first because showMonth rebuilds _cells, which leaves the cell
    // reference dangling.
    const bool otherMonth = !cell.inMonth;
    _selected = date;
    if (otherMonth) {
      showMonth(date);
      emit monthChanged(_month);
    } else {
      update();
    }
    emit dateSelected(date);
    return;
  }
  // A release outside every shown day goes to the base class.
  QWidget::mouseReleaseEvent(event);
}

}  // namespace ui
