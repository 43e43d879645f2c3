#pragma once
// The bottom toolbar of a screen: its items left to right, each shown as a
// button (icon or text) that follows the item's state, with flexible spaces
// (BarItem's marker) sharing the room left over. Setting the items again
// rebuilds the row.
//
// Threads: GUI thread only.
#include <QList>
#include <QPointer>
#include <QWidget>

#include "ui/kit/ButtonBar.h"

class QAction;
class QHBoxLayout;

namespace ui {

class Toolbar : public ButtonBar {
  Q_OBJECT

 public:
  explicit Toolbar(QWidget* parent = nullptr);

  QList<QAction*> items() const;
  void setItems(const QList<QAction*>& items);

 private:
  QHBoxLayout* _layout;
  QList<QPointer<QAction>> _items;
};

}  // namespace ui
