/*
 * Keeps a list of guarded screen pointers beside a stacked widget that holds the same screens as
 * pages, with the navigation bar above them. Each push or pop changes the list first and then
 * calls showTop. showTop makes the last screen the current page, hands it and the screen below it
 * to the bar, and emits didShowScreen. The bar's back signal is wired to pop, so a back press and
 * a pop call take the same path.
 */
#include "ui/kit/NavigationStack.h"

#include <QStackedWidget>
#include <QVBoxLayout>

#include "ui/kit/ModalPresenter.h"
#include "ui/kit/NavigationBar.h"
#include "ui/kit/Popover.h"
#include "ui/kit/Screen.h"

namespace ui {

NavigationStack::NavigationStack(Screen* root, QWidget* parent) : QWidget(parent) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  _bar = new NavigationBar(this);
  _pages = new QStackedWidget(this);
  layout->addWidget(_bar);
  layout->addWidget(_pages, 1);
  connect(_bar, &NavigationBar::backPressed, this, [this] { pop(); });
  if (root) push(root);
}

void NavigationStack::push(Screen* screen) {
  if (!screen) return;
  _screens.append(screen);
  _pages->addWidget(screen);
  showTop();
}

Screen* NavigationStack::pop() {
  if (_screens.size() < 2) return nullptr;
  Screen* popped = _screens.takeLast();
  // showTop runs before the popped screen leaves the pages, so the stacked widget moves to the new
  // top instead of choosing a page itself when its current one is removed.
  showTop();
  if (popped) {
    _pages->removeWidget(popped);
    popped->hide();
    popped->setParent(nullptr);
    popped->deleteLater();
  }
  return popped;
}

void NavigationStack::popToRoot() {
  while (_screens.size() > 1) pop();
}

QList<Screen*> NavigationStack::screens() const {
  QList<Screen*> out;
  for (const auto& screen : _screens) {
    if (screen) out << screen;
  }
  return out;
}

Screen* NavigationStack::topScreen() const {
  return _screens.isEmpty() ? nullptr : _screens.last().data();
}

Screen* NavigationStack::rootScreen() const {
  return _screens.isEmpty() ? nullptr : _screens.first().data();
}

void NavigationStack::setBarHidden(bool hidden) {
  _barHidden = hidden;
  _bar->setVisible(!hidden);
}

void NavigationStack::dismiss() {
  for (QWidget* w = parentWidget(); w; w = w->parentWidget()) {
    if (auto* popover = qobject_cast<Popover*>(w)) {
      popover->dismiss();
      return;
    }
  }
  ModalPresenter::dismiss(this);
}

void NavigationStack::showTop() {
  Screen* top = topScreen();
  // The screen below the top names the back button; with a single screen there is none, and the
  // bar shows no back button.
  Screen* previous = _screens.size() > 1 ? _screens[_screens.size() - 2].data() : nullptr;
  if (top) _pages->setCurrentWidget(top);
  _bar->showScreen(top, previous);
  if (top) emit didShowScreen(top);
}

}  // namespace ui
