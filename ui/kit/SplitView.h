#pragma once
// The tablet's split view: a master (the connection list) beside a detail stack.
// While the window is upright (taller than wide), or whenever the delegate asks
// for it, the master is hidden from the side and lives in a popover instead,
// opened by a bar item that the delegate places (the platform's "Master" button).
//
// Threads: GUI thread only; the delegate is called from inside resize handling
// and `setDelegate`.
#include <QPointer>
#include <QWidget>

class QAction;

namespace ui {

class Popover;

class SplitViewDelegate {
 public:
  virtual ~SplitViewDelegate() = default;
  // Whether the master is kept out of the side; by default while upright.
  virtual bool splitViewShouldHideMaster(bool upright) { return upright; }
  // The master went into `popover`, opened by `item`; place the item on a bar.
  virtual void splitViewWillHideMaster(QAction* item, Popover* popover) {
    (void)item;
    (void)popover;
  }
  // The master is back at the side; take `item` off the bar.
  virtual void splitViewWillShowMaster(QAction* item) { (void)item; }
};

class SplitView : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kMasterWidth = 320;

  SplitView(QWidget* master, QWidget* detail, QWidget* parent = nullptr);

  void setDelegate(SplitViewDelegate* delegate);

  QWidget* master() const { return _master; }
  QWidget* detail() const { return _detail; }
  bool isMasterHidden() const { return _masterHidden; }
  // The bar item that opens the master's popover while the master is hidden.
  QAction* masterItem() const { return _masterItem; }
  Popover* masterPopover() const { return _popover; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void arrange();
  void layOut();

  QPointer<QWidget> _master;
  QPointer<QWidget> _detail;
  QWidget* _separator;
  SplitViewDelegate* _delegate = nullptr;
  QAction* _masterItem;
  Popover* _popover = nullptr;
  bool _masterHidden = false;
  bool _arranged = false;
};

}  // namespace ui
