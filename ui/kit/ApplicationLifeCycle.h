#pragma once
// The application's life cycle as the screens know it (active, resigning,
// background, foreground, terminating), worked out from QGuiApplication's
// application state and the main window's visibility:
// - background while the application is hidden or suspended, or while the main
//   window is minimised or hidden after having been shown;
// - active while the application is active and not in the background;
// - inactive otherwise (another program has the focus: pictures keep running).
// A change reports every step between the two states, in order: leaving active
// reports `willResignActive`, going to the background `didEnterBackground`,
// coming back `willEnterForeground`, becoming active `didBecomeActive`.
// `willTerminate` comes once, when the application is about to quit.
//
// The first state is worked out on the next turn of the event loop after
// construction, so a launch that finds the application active reports
// `didBecomeActive` to whoever connected in the meantime.
//
// Threads: GUI thread only; the signals come on it.
#include <QObject>
#include <QPointer>
#include <QWindow>

namespace ui {

class ApplicationLifeCycle : public QObject {
  Q_OBJECT

 public:
  enum class State { Inactive, Active, Background };

  explicit ApplicationLifeCycle(QObject* parent = nullptr);

  // Follows this window's visibility from now on.
  void watchWindow(QWindow* window);
  State state() const { return _state; }

  // The inputs; connected to QGuiApplication and the watched window, callable directly.
  void applicationStateChanged(Qt::ApplicationState state);
  void windowVisibilityChanged(QWindow::Visibility visibility);

 signals:
  void willResignActive();
  void didEnterBackground();
  void willEnterForeground();
  void didBecomeActive();
  void willTerminate();

 private:
  void update();
  void moveTo(State target);

  Qt::ApplicationState _application = Qt::ApplicationInactive;
  QWindow::Visibility _visibility = QWindow::Hidden;
  bool _windowShown = false;
  bool _watching = false;
  bool _started = false;
  bool _terminated = false;
  State _state = State::Inactive;
  QPointer<QWindow> _window;
};

}  // namespace ui
