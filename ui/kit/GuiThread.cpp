#include "ui/kit/GuiThread.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

namespace ui {

void onGuiThread(QObject* context, std::function<void()> task) {
  if (!context) return;
  QPointer<QObject> guard(context);
  QMetaObject::invokeMethod(
      context,
      [guard, task = std::move(task)] {
        if (guard) task();
      },
      Qt::QueuedConnection);
}

bool isGuiThread() {
  auto* app = QCoreApplication::instance();
  return app && QThread::currentThread() == app->thread();
}

}  // namespace ui
