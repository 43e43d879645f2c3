#pragma once
// A row of dots, one per page, the current one highlighted. A click on the
// left or right half of the control moves one page back or on and reports
// `valueChanged`. With `defersCurrentPageDisplay` the dots keep showing the old
// page after such a click until `updateCurrentPageDisplay`.
//
// Threads: GUI thread only.
#include <QWidget>
#include <cstdint>

namespace ui {

class UIPageControl : public QWidget {
  Q_OBJECT

 public:
  explicit UIPageControl(QWidget* parent = nullptr);

  int64_t numberOfPages() const { return _numberOfPages; }
  void setNumberOfPages(int64_t pages);
  int64_t currentPage() const { return _currentPage; }
  void setCurrentPage(int64_t page);
  bool defersCurrentPageDisplay() const { return _defers; }
  void setDefersCurrentPageDisplay(bool defers) { _defers = defers; }
  void updateCurrentPageDisplay();
  // The page the dots show.
  int64_t displayedPage() const { return _displayedPage; }

  QSize sizeHint() const override;

 signals:
  void valueChanged();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  int64_t _numberOfPages = 0;
  int64_t _currentPage = 0;
  int64_t _displayedPage = 0;
  bool _defers = false;
};

}  // namespace ui
