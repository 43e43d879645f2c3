#pragma once
// One finger (or the mouse, which counts as one finger) as the touch router and
// the overlay controls see it.
#include <QPointF>
#include <QWidget>
#include <vector>

namespace ui {

struct Touch {
  // Qt's touch point id; the mouse is `kMouseId`.
  int id = 0;
  // Where the finger is now, in screen coordinates (logical pixels).
  QPointF globalPosition;
  // Where it was at the previous event of this touch.
  QPointF previousGlobalPosition;
  // Event time in milliseconds, as Qt stamps input events.
  quint64 timestamp = 0;

  static constexpr int kMouseId = -1;

  QPointF locationIn(const QWidget* view) const { return view->mapFromGlobal(globalPosition); }
  bool operator==(const Touch& other) const { return id == other.id; }
};

// A set of touches, in the order Qt listed them; never two with the same id.
using Touches = std::vector<Touch>;

}  // namespace ui
