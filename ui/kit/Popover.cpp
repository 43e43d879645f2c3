/*
 * Shows content in a framed panel over the whole window of an anchor widget, with a faint veil
 * around it; a press on the veil closes the popover. presentFrom reparents the popover to the
 * anchor's window and filters that window's resizes. place sizes the panel from contentSize and
 * puts it below the anchor, above it, or centred, clamped within the margins. close emits
 * dismissedByUser only for a press outside, then dismissed, and deletes the popover later when
 * _deleteOnDismiss is set.
 */
#include "ui/kit/Popover.h"

#include <QAction>
#include <QEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

#include "ui/kit/NavigationStack.h"
#include "ui/kit/Screen.h"

namespace ui {
namespace {

constexpr int kMargin = 8;
constexpr int kBorder = 6;

// A navigation stack in a popover takes its size from its top screen.
Screen* screenOf(QWidget* content) {
  if (auto* stack = qobject_cast<NavigationStack*>(content)) return stack->topScreen();
  return qobject_cast<Screen*>(content);
}

}  // namespace

Popover::Popover(QWidget* content, QWidget* parent) : QWidget(parent), _content(content) {
  setObjectName("Popover");
  hide();
  _panel = new QWidget(this);
  _panel->setObjectName("PopoverPanel");
  _panel->setAttribute(Qt::WA_StyledBackground);
  _panel->setStyleSheet(
      "#PopoverPanel { background: rgb(44, 46, 50); border: 1px solid rgb(20, 20, 22); border-radius: 8px; "
      "}");
  auto* layout = new QVBoxLayout(_panel);
  layout->setContentsMargins(kBorder, kBorder, kBorder, kBorder);
  if (content) layout->addWidget(content);
}

QWidget* Popover::takeContent() {
  QWidget* content = _content;
  if (content) {
    // The content leaves the panel's layout and loses its parent, so deleting the popover no
    // longer deletes it.
    _panel->layout()->removeWidget(content);
    content->setParent(nullptr);
  }
  _content = nullptr;
  return content;
}

void Popover::setContentSize(QSize size) {
  _size = size;
  if (_presented) place();
}

QSize Popover::contentSize() const {
  // An explicit size wins, then the screen's preferred popover size, then the content's size hint,
  // and 320 by 480 when there is no content.
  if (_size.isValid()) return _size;
  if (Screen* screen = screenOf(_content)) return screen->preferredPopoverSize();
  return _content ? _content->sizeHint() : QSize(320, 480);
}

void Popover::presentFrom(QWidget* anchor) {
  if (!anchor) return;
  QWidget* window = anchor->window();
  if (parentWidget() != window) {
    if (parentWidget()) parentWidget()->removeEventFilter(this);
    setParent(window);
  }
  window->installEventFilter(this);
  _anchor = anchor;
  _presented = true;
  place();
  raise();
  show();
  if (_content) _content->show();
}

void Popover::presentFrom(QAction* item, QWidget* fallback) {
  QWidget* anchor = nullptr;
  if (item) {
    for (QObject* object : item->associatedObjects()) {
      auto* widget = qobject_cast<QWidget*>(object);
      if (widget && widget->isVisible()) {
        anchor = widget;
        break;
      }
    }
  }
  // The first visible widget showing the action anchors the popover. With none, the fallback's
  // window is used, which place treats as centring.
  presentFrom(anchor ? anchor : (fallback ? fallback->window() : nullptr));
}

void Popover::dismiss() {
  close(false);
}

void Popover::close(bool byUser) {
  if (!_presented) return;
  _presented = false;
  hide();
  if (parentWidget()) parentWidget()->removeEventFilter(this);
  if (byUser) emit dismissedByUser();
  emit dismissed();
  if (_deleteOnDismiss) deleteLater();
}

void Popover::place() {
  QWidget* window = parentWidget();
  if (!window) return;
  setGeometry(window->rect());
  // Content of 300 by 200 asks for a 312 by 212 panel, capped at the window less 8 pixels on each
  // side.
  const QSize wanted = contentSize() + QSize(2 * kBorder, 2 * kBorder);
  const QSize size(std::min(wanted.width(), window->width() - 2 * kMargin),
                   std::min(wanted.height(), window->height() - 2 * kMargin));
  QRect anchorRect = window->rect();
  if (_anchor && _anchor != window) {
    anchorRect = QRect(_anchor->mapTo(window, QPoint(0, 0)), _anchor->size());
  }
  int x = anchorRect.center().x() - size.width() / 2;
  int y;
  // For a 40-pixel-tall anchor at the window's top, a panel that fits below it goes at y = 39 + 8
  // = 47.
  if (anchorRect == window->rect()) {
    y = (window->height() - size.height()) / 2;
  } else if (anchorRect.bottom() + kMargin + size.height() <= window->height() - kMargin) {
    y = anchorRect.bottom() + kMargin;
  } else if (anchorRect.top() - kMargin - size.height() >= kMargin) {
    y = anchorRect.top() - kMargin - size.height();
  } else {
    y = (window->height() - size.height()) / 2;
  }
  x = std::clamp(x, kMargin, std::max(kMargin, window->width() - kMargin - size.width()));
  y = std::clamp(y, kMargin, std::max(kMargin, window->height() - kMargin - size.height()));
  _panel->setGeometry(QRect(QPoint(x, y), size));
}

void Popover::mousePressEvent(QMouseEvent* event) {
  // Presses on the panel go to its children; what reaches the popover itself is outside.
  if (!_panel->geometry().contains(event->position().toPoint())) {
    event->accept();
    close(true);
    return;
  }
  QWidget::mousePressEvent(event);
}

void Popover::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), QColor(0, 0, 0, 40));
}

bool Popover::eventFilter(QObject* watched, QEvent* event) {
  if (watched == parentWidget() && event->type() == QEvent::Resize && _presented) place();
  return false;
}

}  // namespace ui
