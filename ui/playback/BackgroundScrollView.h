#pragma once
// The white screen with a scrolling background view that the phone's playback
// selector and its date screen are laid out on. The scroll view and its
// content do not paint: the screen's white shows through them, whatever style
// their containers carry.
//
// Threads: GUI thread only.
#include <QSize>

class QScrollArea;
class QWidget;

namespace ui {

// Makes `screen` white and puts a scroll view over it, holding a content view
// of `contentSize`; the screen places it.
QScrollArea* makeBackgroundScrollView(QWidget* screen, QSize contentSize);

}  // namespace ui
