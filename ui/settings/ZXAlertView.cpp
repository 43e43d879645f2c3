#include "ui/settings/ZXAlertView.h"

namespace ui {

void ZXAlertView::showWthOperation(std::function<void(int)> operation) {
  _finishOperation = std::move(operation);
  setDeleteOnDismiss(true);
  showWithOperation([this](int index) {
    // The alert may be deleted once the operation returns; run from a copy.
    auto finish = _finishOperation;
    if (finish) finish(index);
  });
}

}  // namespace ui
