#include "ui/kit/NavigationBar.h"

#include <QAction>
#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QToolButton>

#include "ui/kit/Screen.h"

namespace ui {
namespace {

const char* const kButtonStyle =
    "QToolButton { color: white; background: transparent; border: 1px solid rgba(255,255,255,70);"
    " border-radius: 5px; padding: 3px 8px; font-size: 13px; }"
    "QToolButton:pressed { background: rgba(255,255,255,50); }"
    "QToolButton:disabled { color: rgba(255,255,255,90); border-color: rgba(255,255,255,30); }";

}  // namespace

NavigationBar::NavigationBar(QWidget* parent) : QWidget(parent) {
  setFixedHeight(kHeight);
  setAttribute(Qt::WA_OpaquePaintEvent);
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(6, 0, 6, 0);
  layout->setSpacing(6);

  _left = new QWidget(this);
  _leftLayout = new QHBoxLayout(_left);
  _leftLayout->setContentsMargins(0, 0, 0, 0);
  _leftLayout->setSpacing(4);
  _back = new QToolButton(_left);
  _back->setStyleSheet(kButtonStyle);
  _back->setToolButtonStyle(Qt::ToolButtonTextOnly);
  connect(_back, &QToolButton::clicked, this, &NavigationBar::backPressed);
  _leftLayout->addWidget(_back);
  _leftLayout->addStretch(1);

  _title = new QLabel(this);
  _title->setAlignment(Qt::AlignCenter);
  _title->setStyleSheet("color: white; font-weight: bold; font-size: 16px;");

  _right = new QWidget(this);
  _rightLayout = new QHBoxLayout(_right);
  _rightLayout->setContentsMargins(0, 0, 0, 0);
  _rightLayout->setSpacing(4);
  _rightLayout->addStretch(1);

  layout->addWidget(_left);
  layout->addWidget(_title, 1);
  layout->addWidget(_right);
  rebuild();
}

void NavigationBar::showScreen(Screen* screen, Screen* previous) {
  if (_screen) disconnect(_screen, &Screen::barChanged, this, &NavigationBar::rebuild);
  _screen = screen;
  _previous = previous;
  if (_screen) connect(_screen, &Screen::barChanged, this, &NavigationBar::rebuild);
  rebuild();
}

void NavigationBar::setBackgroundImage(const QPixmap& image) {
  _background = image;
  update();
}

QToolButton* NavigationBar::buttonFor(QAction* item) const {
  for (QToolButton* button : _itemButtons) {
    if (button->defaultAction() == item) return button;
  }
  return nullptr;
}

QString NavigationBar::shownTitle() const {
  return _title->isVisible() ? _title->text() : QString();
}

QToolButton* NavigationBar::makeButton(QAction* item) {
  auto* button = new QToolButton(this);
  button->setStyleSheet(kButtonStyle);
  button->setDefaultAction(item);
  button->setToolButtonStyle(item->icon().isNull() ? Qt::ToolButtonTextOnly : Qt::ToolButtonIconOnly);
  button->setIconSize(QSize(22, 22));
  _itemButtons << button;
  return button;
}

void NavigationBar::rebuild() {
  for (QToolButton* button : _itemButtons) button->deleteLater();
  _itemButtons.clear();
  if (_titleView && _titleView->parentWidget() == this) {
    _titleView->hide();
    layout()->removeWidget(_titleView);
  }
  _titleView = nullptr;

  const QList<QAction*> left = _screen ? _screen->leftItems() : QList<QAction*>{};
  const QList<QAction*> right = _screen ? _screen->rightItems() : QList<QAction*>{};
  const bool showBack = _previous && left.isEmpty();
  _back->setVisible(showBack);
  if (showBack) {
    const QString name = _previous->title().trimmed();
    _back->setText(QStringLiteral("\u2039 ") + (name.isEmpty() || name.size() > 14 ? tr("Back") : name));
  }
  int index = 1;  // after the back button
  for (QAction* item : left) _leftLayout->insertWidget(index++, makeButton(item));
  for (QAction* item : right) _rightLayout->addWidget(makeButton(item));

  QWidget* view = _screen ? _screen->titleView() : nullptr;
  if (view) {
    _titleView = view;
    view->setParent(this);
    static_cast<QHBoxLayout*>(layout())->insertWidget(1, view, 1);
    view->show();
    _title->hide();
  } else {
    _title->setText(_screen ? _screen->title() : QString());
    _title->show();
  }

  // Equal sides keep the title in the middle of the bar.
  _left->setMinimumWidth(0);
  _right->setMinimumWidth(0);
  const int side = std::max(_left->sizeHint().width(), _right->sizeHint().width());
  _left->setMinimumWidth(side);
  _right->setMinimumWidth(side);
}

void NavigationBar::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  if (!_background.isNull()) {
    painter.drawPixmap(rect(), _background);
    return;
  }
  QLinearGradient gradient(0, 0, 0, height());
  gradient.setColorAt(0, QColor(70, 74, 80));
  gradient.setColorAt(1, QColor(38, 40, 44));
  painter.fillRect(rect(), gradient);
  painter.setPen(QColor(20, 20, 22));
  painter.drawLine(0, height() - 1, width(), height() - 1);
}

}  // namespace ui
