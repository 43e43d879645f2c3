/*
 * Derives an application state of Active, Inactive or Background from the application's state and,
 * when one is watched, a window's visibility, and emits the reports for each change. Every input
 * change goes through update, which picks a target, and moveTo, which steps there through Inactive
 * so the reports come in order. Nothing is reported before the first turn of the event loop or
 * after quit.
 */
#include "ui/kit/ApplicationLifeCycle.h"

#include <QGuiApplication>
#include <QTimer>

namespace ui {

ApplicationLifeCycle::ApplicationLifeCycle(QObject* parent) : QObject(parent) {
  if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
    _application = app->applicationState();
    connect(app, &QGuiApplication::applicationStateChanged, this,
            [this](Qt::ApplicationState state) { applicationStateChanged(state); });
    connect(app, &QCoreApplication::aboutToQuit, this, [this] {
      if (_terminated) return;
      _terminated = true;
      emit willTerminate();
    });
  }
  // Deferred to the first event-loop turn, so the first reports come after the creator has
  // connected to them.
  QTimer::singleShot(0, this, [this] {
    _started = true;
    update();
  });
}

void ApplicationLifeCycle::watchWindow(QWindow* window) {
  // Only the old window's connections to this object are dropped.
  if (_window) disconnect(_window, nullptr, this, nullptr);
  _window = window;
  _watching = window != nullptr;
  if (!window) {
    update();
    return;
  }
  connect(window, &QWindow::visibilityChanged, this,
          [this](QWindow::Visibility visibility) { windowVisibilityChanged(visibility); });
  // The current visibility is taken at once rather than waiting for a change.
  windowVisibilityChanged(window->visibility());
}

void ApplicationLifeCycle::applicationStateChanged(Qt::ApplicationState state) {
  _application = state;
  update();
}

void ApplicationLifeCycle::windowVisibilityChanged(QWindow::Visibility visibility) {
  _watching = true;
  _visibility = visibility;
  // _windowShown marks that the window has been visible at least once.
  if (visibility != QWindow::Hidden && visibility != QWindow::Minimized) _windowShown = true;
  update();
}

void ApplicationLifeCycle::update() {
  if (!_started || _terminated) return;
  const bool applicationAway =
      _application == Qt::ApplicationHidden || _application == Qt::ApplicationSuspended;
  // Hidden counts as away only after the window has been shown; Minimized counts whenever a window
  // is watched.
  const bool windowAway =
      _watching && (_visibility == QWindow::Minimized || (_visibility == QWindow::Hidden && _windowShown));
  if (applicationAway || windowAway) {
    moveTo(State::Background);
  } else if (_application == Qt::ApplicationActive) {
    moveTo(State::Active);
  } else {
    moveTo(State::Inactive);
  }
}

void ApplicationLifeCycle::moveTo(State target) {
  // One step at a time through Inactive, so every report in between comes.
  while (_state != target) {
    switch (_state) {
      case State::Active:
        _state = State::Inactive;
        emit willResignActive();
        break;
      case State::Background:
        _state = State::Inactive;
        emit willEnterForeground();
        break;
      case State::Inactive:
        // From Inactive the target is reached at once: Background to Active emits
        // willEnterForeground, then didBecomeActive.
        _state = target;
        if (target == State::Active) {
          emit didBecomeActive();
        } else {
          emit didEnterBackground();
        }
        break;
    }
  }
}

}  // namespace ui
