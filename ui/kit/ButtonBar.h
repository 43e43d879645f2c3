#pragma once
// What the navigation bar and the toolbar share: 44 pixels high, opaque, the
// kit's dark gradient with a dividing line on the edge that faces the screen,
// and one button for each item it shows.
//
// Threads: GUI thread only.
#include <QList>
#include <QWidget>

class QAction;
class QPainter;
class QToolButton;

namespace ui {

class ButtonBar : public QWidget {
 public:
  static constexpr int kHeight = 44;

  // The button showing `item`; none when the bar does not show it.
  QToolButton* buttonFor(QAction* item) const;

 protected:
  // `divider`: Qt::TopEdge or Qt::BottomEdge.
  ButtonBar(Qt::Edge divider, QWidget* parent);

  // The gradient alone, without the divider.
  void paintPlainBar(QPainter& painter);
  void paintEvent(QPaintEvent* event) override;

  QList<QToolButton*> _buttons;

 private:
  const Qt::Edge _divider;
};

}  // namespace ui
