/*
 * Builds a row of tool buttons from a list of actions, in a horizontal layout owned by the bar.
 * setItems tears the whole row down and rebuilds it, and items reports the stored actions,
 * dropping any destroyed since they were set.
 */
#include "ui/kit/Toolbar.h"

#include <QAction>
#include <QHBoxLayout>
#include <QToolButton>

#include "ui/kit/BarItem.h"

namespace ui {
namespace {

const char* const kButtonStyle =
    "QToolButton { color: white; background: transparent; border: none; padding: 2px 6px; font-size: 14px;"
    " font-weight: bold; }"
    "QToolButton:pressed { background: rgba(255,255,255,50); border-radius: 5px; }"
    "QToolButton:disabled { color: rgba(255,255,255,90); }";

}  // namespace

Toolbar::Toolbar(QWidget* parent) : ButtonBar(Qt::TopEdge, parent) {
  _layout = new QHBoxLayout(this);
  _layout->setContentsMargins(6, 0, 6, 0);
  _layout->setSpacing(4);
}

// The actions are held through QPointer, so one deleted after setItems comes back null here and is
// skipped.
QList<QAction*> Toolbar::items() const {
  QList<QAction*> out;
  for (const auto& item : _items) {
    if (item) out << item;
  }
  return out;
}

void Toolbar::setItems(const QList<QAction*>& items) {
  // The old buttons go on a later turn: until then they must not show.
  for (QToolButton* button : _buttons) {
    button->hide();
    button->deleteLater();
  }
  _buttons.clear();
  while (QLayoutItem* entry = _layout->takeAt(0)) delete entry;
  _items.clear();
  for (QAction* item : items) {
    if (!item) continue;
    _items << item;
    // A flexible space gets stretch factor 1, so several of them split the spare width equally.
    if (isFlexibleSpace(item)) {
      _layout->addStretch(1);
      continue;
    }
    auto* button = new QToolButton(this);
    button->setStyleSheet(kButtonStyle);
    button->setDefaultAction(item);
    const bool icon = !item->icon().isNull();
    button->setToolButtonStyle(icon ? Qt::ToolButtonIconOnly : Qt::ToolButtonTextOnly);
    button->setIconSize(QSize(28, 28));
    if (icon) button->setFixedSize(36, 36);
    _layout->addWidget(button);
    _buttons << button;
  }
}

}  // namespace ui
