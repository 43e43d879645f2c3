/*
 * Places master, separator and detail side by side, and moves the master into a kept popover while
 * it is to be hidden. arrange picks the mode on each resize and delegate change; layOut only
 * places the widgets for the current mode.
 */
#include "ui/kit/SplitView.h"

#include <QAction>
#include <QResizeEvent>

#include "ui/kit/Idiom.h"
#include "ui/kit/Popover.h"

namespace ui {

SplitView::SplitView(QWidget* master, QWidget* detail, QWidget* parent)
    : QWidget(parent), _master(master), _detail(detail) {
  _separator = new QWidget(this);
  _separator->setStyleSheet("background: rgb(20, 20, 22);");
  if (_master) _master->setParent(this);
  if (_detail) _detail->setParent(this);
  _masterItem = new QAction(tr("Master"), this);
  connect(_masterItem, &QAction::triggered, this, [this] {
    // Opens only while the master is hidden and its popover is not already showing.
    if (_popover && _masterHidden && !_popover->isPresented()) _popover->presentFrom(_masterItem, this);
  });
}

void SplitView::setDelegate(SplitViewDelegate* delegate) {
  _delegate = delegate;
  // Clearing _arranged makes the next arrange redo the hide or show step and tell the new
  // delegate, even when the mode is unchanged.
  _arranged = false;
  arrange();
}

void SplitView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  arrange();
}

void SplitView::arrange() {
  // A widget with no size yet has no orientation to judge, so nothing changes until a real size
  // arrives.
  if (width() <= 0 || height() <= 0) return;
  const bool upright = orientationOf(size()) == Orientation::Upright;
  const bool hide = _delegate ? _delegate->splitViewShouldHideMaster(upright) : upright;
  if (_arranged && hide == _masterHidden) {
    layOut();
    return;
  }
  _arranged = true;
  _masterHidden = hide;
  if (hide) {
    // The popover takes the master into its panel until the side has room again.
    _popover = new Popover(_master, this);
    _popover->setDeleteOnDismiss(false);
    layOut();
    if (_delegate) _delegate->splitViewWillHideMaster(_masterItem, _popover);
  } else {
    if (_popover) {
      _popover->dismiss();
      // Taken back before deletion, since the popover owns its content and would delete the master
      // with it.
      if (_master) _popover->takeContent();
      _popover->deleteLater();
      _popover = nullptr;
    }
    if (_master) {
      _master->setParent(this);
      _master->show();
    }
    layOut();
    if (_delegate) _delegate->splitViewWillShowMaster(_masterItem);
  }
}

void SplitView::layOut() {
  if (_masterHidden) {
    _separator->hide();
    if (_detail) _detail->setGeometry(rect());
    return;
  }
  // The master gets 320 pixels or half the width, whichever is less. At 500 wide the master gets
  // 250, the separator sits at column 250, and the detail gets 249.
  const int masterWidth = std::min(kMasterWidth, width() / 2);
  if (_master) _master->setGeometry(0, 0, masterWidth, height());
  _separator->setGeometry(masterWidth, 0, 1, height());
  _separator->show();
  if (_detail) _detail->setGeometry(masterWidth + 1, 0, width() - masterWidth - 1, height());
}

}  // namespace ui
