#pragma once
// What the phone's date screen hands back: the day chosen and confirmed.
// Optional.
//
// Threads: GUI thread.
#include <QDate>

namespace ui {

class DateSelectionViewController;

class DateSelectionViewControllerDelegate {
 public:
  virtual ~DateSelectionViewControllerDelegate() = default;
  virtual void dateSelectionViewController(DateSelectionViewController* screen, const QDate& selecteDate) {
    (void)screen, (void)selecteDate;
  }
};

}  // namespace ui
