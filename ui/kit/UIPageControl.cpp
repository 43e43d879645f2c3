/*
 * Keeps a page count, a current page and a displayed page, and paints one dot per page with the
 * displayed one opaque. setCurrentPage and updateCurrentPageDisplay bring the displayed page in
 * line with the current one. A click moves the current page by one and leaves the displayed page
 * behind while display is deferred.
 */
#include "ui/kit/UIPageControl.h"

#include <QMouseEvent>
#include <QPainter>
#include <algorithm>

namespace ui {
namespace {

constexpr int kDot = 7;
constexpr int kGap = 9;

}  // namespace

UIPageControl::UIPageControl(QWidget* parent) : QWidget(parent) {}

void UIPageControl::setNumberOfPages(int64_t pages) {
  _numberOfPages = std::max<int64_t>(0, pages);
  update();
}

void UIPageControl::setCurrentPage(int64_t page) {
  // The page is clamped into 0 to pages-1; with no pages the range is 0 to 0.
  _currentPage = std::clamp<int64_t>(page, 0, std::max<int64_t>(0, _numberOfPages - 1));
  _displayedPage = _currentPage;
  update();
}

void UIPageControl::updateCurrentPageDisplay() {
  _displayedPage = _currentPage;
  update();
}

QSize UIPageControl::sizeHint() const {
  const int pages = int(std::min<int64_t>(_numberOfPages, 64));
  // Covers at most 64 dots plus a gap on each side: three pages give 3*7 + 2*9 + 18 = 57 by 25,
  // and no pages give 25 by 25.
  return QSize(std::max(kDot, pages * kDot + std::max(0, pages - 1) * kGap) + 2 * kGap, kDot + 2 * kGap);
}

void UIPageControl::paintEvent(QPaintEvent*) {
  // A single page or none shows no dots.
  if (_numberOfPages < 2) return;
  const int pages = int(std::min<int64_t>(_numberOfPages, 64));
  const int width = pages * kDot + (pages - 1) * kGap;
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  int x = (this->width() - width) / 2;
  const int y = (height() - kDot) / 2;
  for (int i = 0; i < pages; ++i, x += kDot + kGap) {
    painter.setBrush(i == _displayedPage ? QColor(255, 255, 255) : QColor(255, 255, 255, 90));
    painter.drawEllipse(QRect(x, y, kDot, kDot));
  }
}

void UIPageControl::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || !rect().contains(event->position().toPoint())) return;
  // Left of the middle goes back one: at page 2 a click on the left half gives 1, and a step off
  // either end is dropped below.
  const int64_t page = event->position().x() < width() / 2.0 ? _currentPage - 1 : _currentPage + 1;
  if (page < 0 || page >= _numberOfPages) return;
  _currentPage = page;
  if (!_defers) _displayedPage = page;
  update();
  emit valueChanged();
}

}  // namespace ui
