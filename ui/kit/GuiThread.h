#pragma once
// Hands work to the GUI thread. Model callbacks (pictures, status, channel lists,
// reports) arrive on any thread; a widget is touched only on the GUI thread.
//
// From another thread, work for a widget goes through the widget's relay
// (ui/kit/GuiRelay.h): a bare widget pointer read there may already be freed.
#include <QObject>
#include <QPointer>
#include <cstddef>
#include <functional>

namespace ui {

// Runs `task` on the GUI thread on a later turn of its event loop, from any
// thread. The task guards what it touches itself (a weak relay handle).
void onGuiThread(std::function<void()> task);

// Runs `task` on a later turn of the GUI thread's loop, only while `context` is
// alive (a widget closed meanwhile is never called). Called on the GUI thread,
// where the guard is built; from another thread only with the application
// object as context. Any other context off the GUI thread is a fault (the
// pointer may be freed while the guard is built) and ends the program.
void onGuiThread(QObject* context, std::function<void()> task);

// Tasks handed to the GUI thread (through `onGuiThread`) that it has not begun
// yet. Any thread.
size_t guiTasksWaiting();

// True on the thread that runs the application's widgets.
bool isGuiThread();

}  // namespace ui
