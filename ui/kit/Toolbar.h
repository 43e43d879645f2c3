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

class QAction;
class QHBoxLayout;
class QToolButton;

namespace ui {

class Toolbar : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kHeight = 44;

  explicit Toolbar(QWidget* parent = nullptr);

  QList<QAction*> items() const;
  void setItems(const QList<QAction*>& items);
  // The button showing `item`; none when the toolbar does not show it.
  QToolButton* buttonFor(QAction* item) const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QHBoxLayout* _layout;
  QList<QPointer<QAction>> _items;
  QList<QToolButton*> _buttons;
};

}  // namespace ui
