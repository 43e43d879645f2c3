#pragma once
// Hands work to the GUI thread. Model callbacks (pictures, status, channel lists,
// reports) arrive on any thread; a widget is touched only on the GUI thread.
#include <QObject>
#include <QPointer>
#include <functional>

namespace ui {

// Runs `task` on the GUI thread on a later turn of its event loop, only while
// `context` is alive (a widget closed meanwhile is never called).
void onGuiThread(QObject* context, std::function<void()> task);

// True on the thread that runs the application's widgets.
bool isGuiThread();

}  // namespace ui
