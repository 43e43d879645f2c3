#pragma once
// Performs the named segues of the screens and reports each one, so a test (or a
// log) can follow every transition by name:
//
//   connect(&ui::SegueRouter::instance(), &ui::SegueRouter::performed,
//           [&](const ui::Segue& segue) { names << segue.identifier; });
//
// A performance: the source's `shouldPerformSegue` may refuse (reported with
// `refused`); the destination is made from the source's table; a popover segue
// makes its popover first; the source's `prepareForSegue` runs with the segue and
// the sender (reported with `prepared`); then the destination is shown: pushed
// onto the source's navigation stack, presented over the window, or shown in the
// popover anchored to the sender (reported with `performed`).
//
// Threads: GUI thread only; the signals come from inside `perform`.
#include <QObject>
#include <QPointer>
#include <QString>
#include <any>

#include "ui/kit/Screen.h"

namespace ui {

struct Segue {
  QString identifier;
  SegueKind kind = SegueKind::Push;
  QPointer<Screen> source;
  QPointer<Screen> destination;
  // The popover that shows the destination (popover segues only).
  QPointer<Popover> popover;
};

class SegueRouter : public QObject {
  Q_OBJECT

 public:
  static SegueRouter& instance();

  bool perform(Screen* source, const QString& identifier, std::any sender);

 signals:
  void refused(const QString& identifier, ui::Screen* source);
  void prepared(const ui::Segue& segue);
  void performed(const ui::Segue& segue);
};

}  // namespace ui

Q_DECLARE_METATYPE(ui::Segue)
