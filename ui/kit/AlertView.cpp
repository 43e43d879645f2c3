/*
 * Builds a dimmed, window-covering alert with a panel of texts and buttons, and manages when it is
 * up. The constructor lays out labels and numbered buttons; show moves the alert into the owner's
 * top-level window, follows that window's resizes through an event filter to keep covering it, and
 * appends it to a static list of shown alerts. A button click runs through buttonPressed to the
 * signal, the operation and dismissWithClickedButtonIndex, which hides the alert, puts it back
 * under its owner and may delete it later. A single-shot timer logs an alert left up too long.
 */
#include "ui/kit/AlertView.h"

#include <QBoxLayout>
#include <QEvent>
#include <QFrame>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <algorithm>
#include <chrono>
#include <cmath>

#include "platform/Log.h"
#include "platform/Timing.h"

namespace ui {
namespace {

// The widest panel in pixels, also the room two side-by-side buttons share: 135 each.
constexpr int kPanelWidth = 270;
constexpr std::chrono::seconds kStillUpAfter{60};

// Kept in show order, so back() is the newest; alerts leave it on dismissal or destruction.
std::vector<AlertView*>& shown() {
  static std::vector<AlertView*> alerts;
  return alerts;
}

QLabel* makeLabel(const QString& text, bool bold, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setAlignment(Qt::AlignCenter);
  label->setWordWrap(true);
  // Plain text, so title and message show as written and are never read as rich text.
  label->setTextFormat(Qt::PlainText);
  QFont font = label->font();
  font.setBold(bold);
  font.setPixelSize(bold ? 17 : 14);
  label->setFont(font);
  // An empty text hides its label, so the layout leaves no gap for it.
  label->setHidden(text.isEmpty());
  return label;
}

}  // namespace

AlertView::AlertView(QWidget& owner, const QString& title, const QString& message,
                     const QString& cancelButtonTitle, const QStringList& otherButtonTitles)
    : QWidget(&owner), _owner(&owner), _title(title), _message(message) {
  // Starts hidden under its owner; only show puts it up.
  QWidget::hide();
  // Mouse events the alert does not handle stop at it instead of reaching its parent, the window
  // while it is up.
  setAttribute(Qt::WA_NoMousePropagation);
  // The alert goes with its owner, wherever it is shown.
  connect(&owner, &QObject::destroyed, this, [this] { delete this; });

  auto* panel = new QFrame(this);
  panel->setObjectName("alertPanel");
  panel->setStyleSheet(
      "QFrame#alertPanel { background-color: rgba(244, 244, 244, 245); border-radius: 12px; }"
      "QLabel { color: black; }"
      "QPushButton { border: none; border-top: 1px solid #c8c8c8; color: #0a5cd8; font-size: 16px;"
      " padding: 10px; background: transparent; }"
      "QPushButton:pressed { background-color: #dcdcdc; }");
  _panel = panel;
  auto* layout = new QVBoxLayout(panel);
  layout->setContentsMargins(0, 18, 0, 0);
  layout->setSpacing(6);
  auto* texts = new QVBoxLayout();
  texts->setContentsMargins(16, 0, 16, 12);
  texts->addWidget(makeLabel(title, true, panel));
  texts->addWidget(makeLabel(message, false, panel));
  layout->addLayout(texts);

  QStringList titles;
  // Only a null title means no cancel button; an empty non-null one still makes a button.
  if (!cancelButtonTitle.isNull()) {
    _cancelButtonIndex = 0;
    titles << cancelButtonTitle;
  }
  titles << otherButtonTitles;
  std::vector<QPushButton*> made;
  for (int index = 0; index < titles.size(); ++index) {
    auto* button = new QPushButton(titles[index], panel);
    // Only the cancel button, at index 0, is bold; without one _cancelButtonIndex is -1 and no
    // index matches.
    if (index == _cancelButtonIndex) {
      QFont font = button->font();
      font.setBold(true);
      button->setFont(font);
    }
    connect(button, &QPushButton::clicked, this, [this, index] { buttonPressed(index); });
    _buttons.push_back(button);
    made.push_back(button);
  }
  // Two buttons sit side by side when both titles fit; otherwise one above the other.
  const bool sideBySide = made.size() == 2 && std::all_of(made.begin(), made.end(), [](QPushButton* button) {
                            // With kPanelWidth 270, each button's size hint must be at most 135
                            // pixels wide.
                            return button->sizeHint().width() <= kPanelWidth / 2;
                          });
  QBoxLayout* row =
      sideBySide ? static_cast<QBoxLayout*>(new QHBoxLayout()) : static_cast<QBoxLayout*>(new QVBoxLayout());
  row->setSpacing(0);
  for (QPushButton* button : made) row->addWidget(button);
  layout->addLayout(row);
  // A waiting alert with no buttons gets a small gap below its texts.
  if (titles.isEmpty()) layout->addSpacing(6);

  _stillUpTimer.setSingleShot(true);
  connect(&_stillUpTimer, &QTimer::timeout, this, &AlertView::logStillUp);
}

AlertView::~AlertView() {
  // Leaving the list on destruction keeps shownAlerts and topmostAlert from answering a deleted
  // alert.
  std::erase(shown(), this);
}

QString AlertView::buttonTitleAtIndex(int index) const {
  QAbstractButton* button = buttonAtIndex(index);
  return button ? button->text() : QString();
}

QAbstractButton* AlertView::buttonAtIndex(int index) const {
  if (index < 0 || index >= numberOfButtons()) return nullptr;
  return _buttons[static_cast<size_t>(index)];
}

void AlertView::show() {
  if (!_owner) return;
  QWidget* window = _owner->window();
  if (parentWidget() != window) {
    if (parentWidget()) parentWidget()->removeEventFilter(this);
    setParent(window);
  }
  // The window's resizes drive fitToWindow.
  window->installEventFilter(this);
  // A window closing with the alert up must not take it: its owner (inside
  // that window or not) deletes it. A window tells it is going before its
  // children go.
  disconnect(_windowGoing);
  // When the owner is itself the window, its destruction already deletes the alert through the
  // constructor's connection.
  if (window != _owner)
    _windowGoing = connect(window, &QObject::destroyed, this, [this] { returnToOwner(); });
  fitToWindow();
  raise();
  QWidget::show();
  // Showing again while up only refits and raises; the list entry and the timer start once per
  // showing.
  if (!_shown) {
    _shown = true;
    shown().push_back(this);
    const auto delay = platform::Timing::current()->delay("ui.alertStillUp", kStillUpAfter);
    // The delay's count is scaled by 1000 and rounded to an int, never below 1; the default of 60
    // gives 60000.
    _stillUpTimer.start(std::max(1, static_cast<int>(std::lround(delay.count() * 1000))));
  }
}

void AlertView::showWithOperation(std::function<void(int)> operation) {
  _operation = std::move(operation);
  show();
}

void AlertView::dismissWithClickedButtonIndex(int index) {
  // A second dismissal, or one of an alert never shown, does nothing.
  if (!_shown) return;
  _shown = false;
  std::erase(shown(), this);
  _stillUpTimer.stop();
  QWidget::hide();
  returnToOwner();
  emit dismissedWithButtonIndex(index);
  // deleteLater rather than delete, since this may run inside the clicked button's own signal.
  if (_deleteOnDismiss) deleteLater();
}

bool AlertView::pressButton(int index) {
  QAbstractButton* button = buttonAtIndex(index);
  if (!button || !_shown) return false;
  button->click();
  return true;
}

void AlertView::buttonPressed(int index) {
  if (!_shown) return;
  // A receiver of the signal may delete the alert; the guard stops the work that follows on a
  // deleted one.
  QPointer<AlertView> self(this);
  emit clickedButtonAtIndex(index);
  if (self && _operation) {
    auto operation = _operation;  // the operation may show the alert again with another
    operation(index);
  }
  // When the operation has already dismissed the alert, this call finds it not shown and does
  // nothing.
  if (self) dismissWithClickedButtonIndex(index);
}

std::vector<AlertView*> AlertView::shownAlerts() {
  // A copy, so callers can dismiss alerts while walking it.
  return shown();
}

AlertView* AlertView::topmostAlert() {
  return shown().empty() ? nullptr : shown().back();
}

AlertView* AlertView::showMessage(QWidget& owner, const QString& title, const QString& message,
                                  const QString& buttonTitle) {
  auto* alert = new AlertView(owner, title, message, buttonTitle);
  alert->setDeleteOnDismiss(true);
  alert->show();
  return alert;
}

void AlertView::returnToOwner() {
  disconnect(_windowGoing);
  if (parentWidget()) parentWidget()->removeEventFilter(this);
  // The filter was on the current parent, the window, so it is removed before the alert leaves it.
  if (_owner && parentWidget() != _owner) setParent(_owner);
}

bool AlertView::eventFilter(QObject* watched, QEvent* event) {
  // Only the current parent's resizes matter, and no event is ever consumed.
  if (watched == parentWidget() && event->type() == QEvent::Resize) fitToWindow();
  return false;
}

void AlertView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), QColor(0, 0, 0, 90));
}

void AlertView::fitToWindow() {
  if (!parentWidget()) return;
  setGeometry(parentWidget()->rect());
  // 270 in a wide window, otherwise 20 less than the window but at least 120: a 200-wide window
  // gives 180, a 100-wide one 120.
  const int width = std::min(kPanelWidth, std::max(120, this->width() - 20));
  _panel->setFixedWidth(width);
  // Wrapped texts need the height that goes with the width.
  const int height = _panel->layout()->hasHeightForWidth() ? _panel->layout()->heightForWidth(width)
                                                           : _panel->sizeHint().height();
  const QSize size(width, height);
  // The panel is centred in the alert, which covers the whole window.
  _panel->setGeometry(
      QRect(QPoint((this->width() - size.width()) / 2, (this->height() - size.height()) / 2), size));
}

void AlertView::logStillUp() {
  // A timer that fires after a dismissal logs nothing.
  if (!_shown) return;
  platform::log("Alert still up after 60 seconds: \"" + _title.toStdString() + "\"");
}

}  // namespace ui
