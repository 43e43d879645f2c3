#include "ui/kit/GuiThread.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>
#include <mutex>

#include "platform/ThreadPoster.h"

namespace ui {
namespace {

// The poster of the GUI thread. Tasks travel through it rather than through a
// queued Qt call: its standard mutex and eventfd are hand-overs the thread
// sanitizer follows, Qt's own locks are not.
std::mutex posterMutex;
std::shared_ptr<platform::ThreadPoster> guiPoster;

std::shared_ptr<platform::ThreadPoster> posterOfGuiThread() {
  if (isGuiThread()) {
    auto poster = platform::ThreadPoster::forCurrentThread();
    std::lock_guard lock(posterMutex);
    guiPoster = poster;
    return poster;
  }
  std::lock_guard lock(posterMutex);
  return guiPoster;
}

// Attaches the poster as soon as the application object exists, so the first
// hand-over from another thread already goes through it.
void attachGuiPoster() {
  posterOfGuiThread();
}
Q_COREAPP_STARTUP_FUNCTION(attachGuiPoster)

}  // namespace

void onGuiThread(std::function<void()> task) {
  if (auto poster = posterOfGuiThread()) {
    poster->post(std::move(task));
    return;
  }
  // No application object yet on the GUI thread: Qt's queue still delivers.
  if (auto* app = QCoreApplication::instance())
    QMetaObject::invokeMethod(app, std::move(task), Qt::QueuedConnection);
}

void onGuiThread(QObject* context, std::function<void()> task) {
  if (!context) return;
  if (context == QCoreApplication::instance()) {
    onGuiThread(std::move(task));
    return;
  }
  if (!isGuiThread())
    qFatal("onGuiThread: a widget's guard built off the GUI thread; hand over through its relay");
  QPointer<QObject> guard(context);
  onGuiThread([guard, task = std::move(task)] {
    if (guard) task();
  });
}

size_t guiTasksWaiting() {
  std::lock_guard lock(posterMutex);
  return guiPoster ? guiPoster->waiting() : 0;
}

bool isGuiThread() {
  auto* app = QCoreApplication::instance();
  return app && QThread::currentThread() == app->thread();
}

}  // namespace ui
