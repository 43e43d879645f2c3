#pragma once
// An alert that keeps an operation and runs it with the index of the pressed
// button (the cancel button is 0, the other buttons follow from 1), then
// deletes itself. The settings form asks its set-up question with it.
//
// Threads: GUI thread only.
#include <functional>

#include "ui/kit/AlertView.h"

namespace ui {

class ZXAlertView : public AlertView {
  Q_OBJECT
 public:
  using AlertView::AlertView;

  std::function<void(int)> finishOperation() const { return _finishOperation; }
  // Keeps a copy of `operation`, shows the alert, and runs the copy with the
  // pressed button's index.
  void showWthOperation(std::function<void(int)> operation);

 private:
  std::function<void(int)> _finishOperation;
};

}  // namespace ui
