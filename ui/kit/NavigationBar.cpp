#include "ui/kit/NavigationBar.h"

#include <QAction>
#include <QHBoxLayout>
#include <QLabel>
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

NavigationBar::NavigationBar(QWidget* parent) : ButtonBar(Qt::BottomEdge, parent) {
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
  _title->setTextFormat(Qt::PlainText);  // titles name devices and channels
  _title->setAlignment(Qt::AlignCenter);
  _title->setStyleSheet("color: white; font-weight: bold; font-size: 16px;");

  _right = new QWidget(this);
  _rightLayout = new QHBoxLayout(_right);
  _rightLayout->setContentsMargins(0, 0, 0, 0);
  _rightLayout->setSpacing(4);
  _rightLayout->addStretch(1);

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

QString NavigationBar::shownTitle() const {
  return _title->isVisible() ? _fullTitle : QString();
}

QToolButton* NavigationBar::makeButton(QAction* item, QWidget* side) {
  auto* button = new QToolButton(side);
  button->setStyleSheet(kButtonStyle);
  button->setDefaultAction(item);
  button->setToolButtonStyle(item->icon().isNull() ? Qt::ToolButtonTextOnly : Qt::ToolButtonIconOnly);
  button->setIconSize(QSize(22, 22));
  // Made after the bar is shown, a button would stay out of the layout until a
  // later turn of the event loop; it shows at once, as its item says.
  button->setVisible(item->isVisible());
  connect(item, &QAction::changed, button, [this, button, item] {
    button->setVisible(item->isVisible());
    layOut();
  });
  _buttons << button;
  return button;
}

void NavigationBar::rebuild() {
  // A button waiting for its deferred deletion would still take room and show.
  for (QToolButton* button : _buttons) {
    button->hide();
    button->setParent(nullptr);
    button->deleteLater();
  }
  _buttons.clear();
  if (_titleView && _titleView->parentWidget() == this) _titleView->hide();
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
  for (QAction* item : left) _leftLayout->insertWidget(index++, makeButton(item, _left));
  for (QAction* item : right) _rightLayout->addWidget(makeButton(item, _right));

  QWidget* view = _screen ? _screen->titleView() : nullptr;
  if (view) {
    _titleView = view;
    view->setParent(this);
    view->show();
    _title->hide();
  } else {
    _fullTitle = _screen ? _screen->title() : QString();
    _title->setText(_fullTitle);
    _title->show();
  }

  layOut();
}

void NavigationBar::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  layOut();
}

void NavigationBar::layOut() {
  // The items keep their natural widths at the sides (the left ones give way
  // first on a narrow bar); the title sits in the middle of the bar when it
  // fits between them, else in the middle of the room left.
  constexpr int kMargin = 6;
  const int room = std::max(0, width() - 2 * kMargin);
  const int rightWidth = std::min(_right->sizeHint().width(), room);
  const int leftWidth = std::min(_left->sizeHint().width(), room - rightWidth);
  _left->setGeometry(kMargin, 0, leftWidth, height());
  _right->setGeometry(width() - kMargin - rightWidth, 0, rightWidth, height());
  QWidget* title = _titleView ? _titleView.data() : _title;
  if (!_titleView) {
    _title->ensurePolished();
    _title->setText(_fullTitle);
  }
  const int from = kMargin + leftWidth + (leftWidth > 0 ? kMargin : 0);
  const int to = width() - kMargin - rightWidth - (rightWidth > 0 ? kMargin : 0);
  const int wanted = std::min(title->sizeHint().width(), std::max(0, to - from));
  int x = (width() - wanted) / 2;
  x = std::clamp(x, from, std::max(from, to - wanted));
  title->setGeometry(x, 0, wanted, height());
  if (!_titleView) {
    _title->setText(QFontMetrics(_title->font()).elidedText(_fullTitle, Qt::ElideRight, wanted));
  }
}

void NavigationBar::paintEvent(QPaintEvent* event) {
  if (_background.isNull()) {
    ButtonBar::paintEvent(event);
    return;
  }
  // The bar paints every pixel itself (opaque paint events), and a background
  // image may be translucent: it goes over the plain bar, never over whatever
  // the window held there before.
  QPainter painter(this);
  paintPlainBar(painter);
  painter.drawPixmap(rect(), _background);
}

}  // namespace ui
