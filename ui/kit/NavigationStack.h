#pragma once
// A stack of screens under a navigation bar: `push` shows a screen above the
// current one, `pop` (or the bar's back button) returns to the one below. A popped
// screen is deleted on a later turn of the event loop. The stack may itself be
// presented modally or shown in a popover; `dismiss` closes it then.
//
// Threads: GUI thread only.
#include <QList>
#include <QPointer>
#include <QWidget>

class QStackedWidget;

namespace ui {

class NavigationBar;
class Screen;

class NavigationStack : public QWidget {
  Q_OBJECT

 public:
  explicit NavigationStack(Screen* root = nullptr, QWidget* parent = nullptr);

  void push(Screen* screen);
  // Pops the top screen; none at the root.
  Screen* pop();
  void popToRoot();

  QList<Screen*> screens() const;
  Screen* topScreen() const;
  Screen* rootScreen() const;
  NavigationBar* bar() const { return _bar; }

  void setBarHidden(bool hidden);
  bool isBarHidden() const { return _barHidden; }

  // Closes the modal presentation or the popover that shows this stack.
  void dismiss();

 signals:
  // A screen became the top screen by a push or a pop.
  void didShowScreen(ui::Screen* screen);

 private:
  void showTop();

  NavigationBar* _bar;
  QStackedWidget* _pages;
  QList<QPointer<Screen>> _screens;
  bool _barHidden = false;
};

}  // namespace ui
