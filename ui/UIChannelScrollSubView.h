#pragma once
// The zoomable content view of a channel tile: it holds the picture view, which
// it scales between the tile's zoom limits, and pans the zoomed picture.
//
// Threads: GUI thread only.
#include <QRect>

#include "ui/kit/UIScrollView.h"

namespace ui {

class UIChannelScrollSubView : public UIScrollView {
  Q_OBJECT

 public:
  explicit UIChannelScrollSubView(const QRect& frame, QWidget* parent = nullptr);
};

}  // namespace ui
