#include "ui/shell/FirstWindowPlacement.h"

#include <QEvent>
#include <QScreen>
#include <QWidget>
#include <QWindow>
#include <algorithm>

namespace ui {
namespace {

// The start of a span of `length` centred in a span at `start` of `room`; at
// `start` when it does not fit.
int centredStart(int start, int room, int length) {
  return start + std::max(0, (room - length) / 2);
}

}  // namespace

QRect FirstWindowPlacement::geometryWithin(QSize wanted, const QRect& available, const QMargins& frame) {
  const QSize room(available.width() - frame.left() - frame.right(),
                   available.height() - frame.top() - frame.bottom());
  const QSize size = wanted.boundedTo(room).expandedTo(QSize(1, 1));
  const QSize framed = size.grownBy(frame);
  const QPoint frameAt(centredStart(available.x(), available.width(), framed.width()),
                       centredStart(available.y(), available.height(), framed.height()));
  return QRect(frameAt + QPoint(frame.left(), frame.top()), size);
}

void FirstWindowPlacement::place(QWidget& window, QSize wanted) {
  auto* placement = new FirstWindowPlacement(window, wanted);
  placement->apply(placement->frameOf());
  window.installEventFilter(placement);
}

FirstWindowPlacement::FirstWindowPlacement(QWidget& window, QSize wanted)
    : QObject(&window), _window(window), _wanted(wanted) {}

QMargins FirstWindowPlacement::frameOf() const {
  const QWindow* handle = _window.windowHandle();
  return handle ? handle->frameMargins() : QMargins();
}

QRect FirstWindowPlacement::available() const {
  const QScreen* screen = _window.screen();
  return screen ? screen->availableGeometry() : QRect();
}

void FirstWindowPlacement::apply(const QMargins& frame) {
  const QRect area = available();
  if (area.isEmpty()) return;
  const QRect geometry = geometryWithin(_wanted, area, frame);
  _window.resize(geometry.size());
  // A window's position is that of its frame.
  _window.move(geometry.topLeft() - QPoint(frame.left(), frame.top()));
}

bool FirstWindowPlacement::eventFilter(QObject* watched, QEvent* event) {
  // The window manager's frame shows as a move of the window inside it.
  if (watched == &_window && event->type() == QEvent::Move) {
    const QMargins frame = frameOf();
    if (!frame.isNull()) {
      _window.removeEventFilter(this);
      if (!available().contains(_window.frameGeometry())) apply(frame);
      deleteLater();
    }
  }
  return QObject::eventFilter(watched, event);
}

}  // namespace ui
