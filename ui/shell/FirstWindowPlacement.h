#pragma once
// Where the program's window opens: inside the available area of its screen
// (the screen less the panels and docks the desktop keeps), the window
// manager's frame included, and centred in it. The window asks for the size
// its layout was made for (the tablet's 1024 by 768); where the area cannot
// hold that size with the frame around it (a 1366 by 768 laptop; a 1280 by 800
// screen with a panel), the window gets as much of it as fits, so its bottom
// toolbar stays on the screen.
//
// The frame is known only once the window manager has taken the window: the
// window opens sized for the frame known then (none, on X11), and when the
// frame it gets makes it reach past the area, it is sized and placed again
// with that frame. A window whose frame fits is left where it is.
//
// Threads: GUI thread only.
#include <QMargins>
#include <QObject>
#include <QRect>
#include <QSize>

class QWidget;

namespace ui {

class FirstWindowPlacement : public QObject {
  Q_OBJECT

 public:
  // The window's geometry, frame excluded, for a window that asks for
  // `wanted` inside `available` with `frame` around it: `wanted` where it fits,
  // else in each direction as much as fits; the frame centred in the area.
  static QRect geometryWithin(QSize wanted, const QRect& available, const QMargins& frame);

  // Sizes and places `window`, a window not shown yet, on its screen, and
  // again when the frame it gets once shown does not fit. The placement goes
  // once the frame is known (or with the window).
  static void place(QWidget& window, QSize wanted);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  FirstWindowPlacement(QWidget& window, QSize wanted);
  void apply(const QMargins& frame);
  QMargins frameOf() const;
  QRect available() const;

  QWidget& _window;
  QSize _wanted;
};

}  // namespace ui
