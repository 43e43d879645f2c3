/*
 * Keeps the screen's bar state and drives its appearance hooks from show and hide events. Segues
 * and modal presentation are handed to SegueRouter and ModalPresenter. Each bar setter emits
 * barChanged; setTitle stays silent when the title is unchanged.
 */
#include "ui/kit/Screen.h"

#include <QAction>
#include <QShowEvent>
#include <QTimer>

#include "ui/kit/ModalPresenter.h"
#include "ui/kit/NavigationStack.h"
#include "ui/kit/Popover.h"
#include "ui/kit/SegueRouter.h"

namespace ui {

Screen::Screen(QWidget* parent) : QWidget(parent) {}

Screen::~Screen() = default;

void Screen::setTitle(const QString& title) {
  if (title == _title) return;
  _title = title;
  emit barChanged();
}

void Screen::setLeftItems(const QList<QAction*>& items) {
  _leftItems = items;
  emit barChanged();
}

void Screen::setRightItems(const QList<QAction*>& items) {
  _rightItems = items;
  emit barChanged();
}

void Screen::setTitleView(QWidget* view) {
  _titleView = view;
  emit barChanged();
}

NavigationStack* Screen::navigationStack() const {
  // Walks up the whole parent chain, so a screen inside a stack that sits in a popover finds both
  // the stack and the popover.
  for (QWidget* w = parentWidget(); w; w = w->parentWidget()) {
    if (auto* stack = qobject_cast<NavigationStack*>(w)) return stack;
  }
  return nullptr;
}

Popover* Screen::popover() const {
  for (QWidget* w = parentWidget(); w; w = w->parentWidget()) {
    if (auto* popover = qobject_cast<Popover*>(w)) return popover;
  }
  return nullptr;
}

void Screen::addSegue(const QString& identifier, SegueKind kind, Destination destination) {
  _segues[identifier] = SegueEntry{kind, std::move(destination)};
}

bool Screen::performSegue(const QString& identifier, std::any sender) {
  return SegueRouter::instance().perform(this, identifier, std::move(sender));
}

void Screen::presentModally(QWidget* content) {
  ModalPresenter::present(this, content);
}

void Screen::dismissModal(QWidget* presentedOrInside) {
  ModalPresenter::dismiss(presentedOrInside);
}

void Screen::loadViewIfNeeded() {
  if (_loaded) return;
  _loaded = true;
  viewDidLoad();
}

bool Screen::shouldPerformSegue(const QString&, const std::any&) {
  return true;
}

void Screen::prepareForSegue(Segue&, const std::any&) {}

void Screen::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // _appeared keeps a second show without a hide in between from running the hooks twice.
  if (event->spontaneous() || _appeared) return;
  loadViewIfNeeded();
  _appeared = true;
  // A hide in between bumps the counter, so a stale deferred viewDidAppear is skipped. For show,
  // hide, show, the counter reads 1, 2, 3, and only the timer tagged 3 runs.
  const unsigned appearance = ++_appearance;
  viewWillAppear();
  // The container finishes showing first; a screen that opens another screen
  // from viewDidAppear then does so from a settled state.
  QTimer::singleShot(0, this, [this, appearance] {
    if (_appeared && appearance == _appearance) viewDidAppear();
  });
}

void Screen::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  if (event->spontaneous() || !_appeared) return;
  _appeared = false;
  ++_appearance;
  viewWillDisappear();
  viewDidDisappear();
}

}  // namespace ui
