#pragma once
// The bar above a navigation stack: a back button (while the shown screen is not
// the root and sets no left items), the shown screen's left items, its title (or
// title view) centred, and its right items. Items are QActions: their text, icon,
// enabled and visible state show on the bar's buttons as they change.
//
// Threads: GUI thread only.
#include <QList>
#include <QPixmap>
#include <QPointer>
#include <QWidget>

#include "ui/kit/ButtonBar.h"

class QAction;
class QHBoxLayout;
class QLabel;
class QToolButton;

namespace ui {

class Screen;

class NavigationBar : public ButtonBar {
  Q_OBJECT

 public:
  explicit NavigationBar(QWidget* parent = nullptr);

  // Shows `screen`; `previous` (the screen below it, or none) names the back button.
  void showScreen(Screen* screen, Screen* previous);
  // Draws `image` stretched over the whole bar in place of the plain background.
  void setBackgroundImage(const QPixmap& image);

  QToolButton* backButton() const { return _back; }
  QString shownTitle() const;

 signals:
  void backPressed();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void rebuild();
  void layOut();
  QToolButton* makeButton(QAction* item, QWidget* side);

  QPointer<Screen> _screen;
  QPointer<Screen> _previous;
  QPixmap _background;
  QToolButton* _back;
  QWidget* _left;
  QWidget* _right;
  QHBoxLayout* _leftLayout;
  QHBoxLayout* _rightLayout;
  QLabel* _title;
  QString _fullTitle;
  QPointer<QWidget> _titleView;
};

}  // namespace ui
