#pragma once
// The zoomable content view of a channel tile: it holds the picture view, which
// it scales between the tile's zoom limits, and pans the zoomed picture. Its
// touch router hands touches on the tile's overlay controls to them first.
//
// Threads: GUI thread only.
#include <QPointer>
#include <QRect>
#include <vector>

#include "ui/grid/UIMyGestureRecognizer.h"
#include "ui/kit/UIScrollView.h"
#include "ui/timeline/UIFloatController.h"

namespace ui {

class UIChannelScrollSubView : public UIScrollView {
  Q_OBJECT

 public:
  explicit UIChannelScrollSubView(const QRect& frame, QWidget* parent = nullptr);

  // Registers an overlay control with the router.
  void addController(UIFloatController* control);
  UIMyGestureRecognizer* router() const { return _mgr; }

 private:
  std::vector<QPointer<UIFloatController>> _controls;
  UIMyGestureRecognizer* _mgr;
};

}  // namespace ui
