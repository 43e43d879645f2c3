/*
 * Shows a widget over a whole window by putting it inside a ModalHost: a white child of the window
 * that covers the window's rectangle and follows its resizes through an event filter. The content
 * is a child of the host, so deleting the host deletes the content. Dismissal finds the nearest
 * enclosing host, starting from any widget inside it. The topmost query walks the window's direct
 * children from last to first and returns the content of the first visible host it meets.
 */
#include "ui/kit/ModalPresenter.h"

#include <QEvent>
#include <QPalette>
#include <QVBoxLayout>

#include "ui/kit/AlertView.h"

namespace ui {
namespace {

// Covers its window and follows its size.
class ModalHost : public QWidget {
 public:
  ModalHost(QWidget* window, QWidget* content) : QWidget(window), _content(content) {
    setObjectName("ModalHost");
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, Qt::white);
    setPalette(palette);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(content);
    // The filter only watches for resizes; returning false lets the window handle every event as
    // usual.
    window->installEventFilter(this);
    // Sets the first size here, since the filter only sees later resizes.
    setGeometry(window->rect());
  }
  QWidget* content() const { return _content; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == parentWidget() && event->type() == QEvent::Resize) setGeometry(parentWidget()->rect());
    return false;
  }

 private:
  QWidget* _content;
};

ModalHost* hostOf(QWidget* widget) {
  // The search starts with the widget itself, so the nearest host wins when presentations are
  // nested.
  for (QWidget* w = widget; w; w = w->parentWidget()) {
    if (auto* host = dynamic_cast<ModalHost*>(w)) return host;
  }
  return nullptr;
}

}  // namespace

void ModalPresenter::present(QWidget* over, QWidget* content) {
  if (!over || !content) return;
  QWidget* window = over->window();
  auto* host = new ModalHost(window, content);
  host->raise();
  host->show();
  content->show();
  // Alerts stay above everything, a screen presented after them included.
  for (AlertView* alert : AlertView::shownAlerts())
    if (alert->window() == window) alert->raise();
}

bool ModalPresenter::dismiss(QWidget* presentedOrInside) {
  ModalHost* host = hostOf(presentedOrInside);
  if (!host) return false;
  host->hide();
  // Hiding the host takes it off screen at once. The deletion is delayed so that a handler running
  // inside the content can return before it is destroyed.
  host->deleteLater();
  return true;
}

QWidget* ModalPresenter::presentedOver(QWidget* window) {
  if (!window) return nullptr;
  const auto children = window->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
  for (auto it = children.rbegin(); it != children.rend(); ++it) {
    // Hidden hosts are skipped, such as one that has been dismissed but not yet deleted.
    if (auto* host = dynamic_cast<ModalHost*>(*it); host && host->isVisible()) return host->content();
  }
  return nullptr;
}

}  // namespace ui
