/*
 * Runs one named segue from a source screen. It looks up the entry, asks the source, checks that a
 * push has a stack, makes the destination and the Segue record, lets the source prepare it, then
 * shows the destination by kind.
 */
#include "ui/kit/SegueRouter.h"

#include <QAction>

#include "platform/Log.h"
#include "ui/kit/ModalPresenter.h"
#include "ui/kit/NavigationStack.h"
#include "ui/kit/Popover.h"

namespace ui {

SegueRouter& SegueRouter::instance() {
  // Allocated on the first call and never deleted, so the reference stays valid until the process
  // ends.
  static SegueRouter* router = new SegueRouter;
  return *router;
}

bool SegueRouter::perform(Screen* source, const QString& identifier, std::any sender) {
  if (!source) return false;
  auto entry = source->_segues.find(identifier);
  if (entry == source->_segues.end()) {
    platform::log("Segue: no segue named " + identifier.toStdString());
    return false;
  }
  if (!source->shouldPerformSegue(identifier, sender)) {
    emit refused(identifier, source);
    return false;
  }
  const SegueKind kind = entry->second.kind;
  NavigationStack* stack = source->navigationStack();
  // Checked before the destination is made, so a push from outside any stack creates no screen.
  if (kind == SegueKind::Push && !stack) {
    platform::log("Segue: " + identifier.toStdString() + " pushes, but its source is in no navigation stack");
    return false;
  }
  Screen* destination = entry->second.destination ? entry->second.destination() : nullptr;
  if (!destination) return false;

  Segue segue{identifier, kind, source, destination, nullptr};
  // The popover exists before prepareForSegue, so the source can set it up through segue.popover.
  if (kind == SegueKind::Popover) segue.popover = new Popover(destination, source->window());
  source->prepareForSegue(segue, sender);
  emit prepared(segue);
  if (!segue.destination) return false;  // the source deleted it

  switch (kind) {
    case SegueKind::Push:
      stack->push(destination);
      break;
    case SegueKind::Modal:
      ModalPresenter::present(source, destination);
      break;
    case SegueKind::Popover: {
      // The sender picks the anchor. A QAction anchors to its bar button, a QWidget to itself, and
      // anything else, such as an empty std::any, to the source screen.
      if (auto* const* item = std::any_cast<QAction*>(&sender); item && *item) {
        segue.popover->presentFrom(*item, source);
      } else if (auto* const* widget = std::any_cast<QWidget*>(&sender); widget && *widget) {
        segue.popover->presentFrom(*widget);
      } else {
        segue.popover->presentFrom(source);
      }
      break;
    }
  }
  emit performed(segue);
  return true;
}

}  // namespace ui
