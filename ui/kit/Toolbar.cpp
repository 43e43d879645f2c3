#include "ui/kit/Toolbar.h"

#include <QAction>
#include <QHBoxLayout>
#include <QLinearGradient>
#include <QPainter>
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

Toolbar::Toolbar(QWidget* parent) : QWidget(parent) {
  setFixedHeight(kHeight);
  setAttribute(Qt::WA_OpaquePaintEvent);
  _layout = new QHBoxLayout(this);
  _layout->setContentsMargins(6, 0, 6, 0);
  _layout->setSpacing(4);
}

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

QToolButton* Toolbar::buttonFor(QAction* item) const {
  for (QToolButton* button : _buttons) {
    if (button->defaultAction() == item) return button;
  }
  return nullptr;
}

void Toolbar::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  QLinearGradient gradient(0, 0, 0, height());
  gradient.setColorAt(0, QColor(70, 74, 80));
  gradient.setColorAt(1, QColor(38, 40, 44));
  painter.fillRect(rect(), gradient);
  painter.setPen(QColor(20, 20, 22));
  painter.drawLine(0, 0, width(), 0);
}

}  // namespace ui
