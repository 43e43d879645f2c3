#pragma once
// Modal presentation: a screen (or a navigation stack) shown over the whole
// window of another widget, above everything else in it, until dismissed. The
// presented content is deleted on a later turn of the event loop after dismissal.
//
// Threads: GUI thread only.
#include <QWidget>

namespace ui {

class ModalPresenter {
 public:
  // Shows `content` over the window of `over`; the window keeps it sized to itself.
  static void present(QWidget* over, QWidget* content);
  // Closes the presentation that holds `presentedOrInside`; false when none does.
  static bool dismiss(QWidget* presentedOrInside);
  // The content presented topmost over `window`, none when nothing is presented.
  static QWidget* presentedOver(QWidget* window);
};

}  // namespace ui
