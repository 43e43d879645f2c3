#pragma once
// One screen of the application: a widget with a title and navigation-bar
// items, shown by a navigation stack, a popover, a modal presentation or a split
// view. Each screen keeps a table of named segues (identifier, presentation,
// destination); `performSegue` runs one through the SegueRouter, which asks
// `shouldPerformSegue`, makes the destination, lets `prepareForSegue` hand it
// what it needs, then shows it.
//
// Appearance: `viewDidLoad` runs once, before the first appearance (after the
// opener's prepare step, so it sees what the opener set); `viewWillAppear` when
// the screen is shown by its container, `viewDidAppear` on the next turn of the
// event loop while it is still shown; `viewWillDisappear` and `viewDidDisappear`
// when its container hides it. A window minimised or restored by the window
// system is no appearance change (that is the application's life cycle).
//
// Threads: GUI thread only.
#include <QList>
#include <QPointer>
#include <QSize>
#include <QString>
#include <QWidget>
#include <any>
#include <functional>
#include <map>

class QAction;

namespace ui {

class NavigationStack;
class Popover;
struct Segue;

enum class SegueKind {
  Push,     // onto the source's navigation stack
  Modal,    // over the source's whole window
  Popover,  // in a popover anchored to the sender (a bar item or a widget), else to the source
};

class Screen : public QWidget {
  Q_OBJECT

 public:
  explicit Screen(QWidget* parent = nullptr);
  ~Screen() override;

  QString title() const { return _title; }
  void setTitle(const QString& title);
  QList<QAction*> leftItems() const { return _leftItems; }
  void setLeftItems(const QList<QAction*>& items);
  QList<QAction*> rightItems() const { return _rightItems; }
  void setRightItems(const QList<QAction*>& items);
  // A widget shown in place of the title (none: the title text).
  QWidget* titleView() const { return _titleView; }
  void setTitleView(QWidget* view);

  // The size this screen asks for when it is shown in a popover.
  QSize preferredPopoverSize() const { return _popoverSize; }
  void setPreferredPopoverSize(QSize size) { _popoverSize = size; }

  // The navigation stack holding this screen, the popover showing it (directly or
  // through its stack); none when there is none.
  NavigationStack* navigationStack() const;
  Popover* popover() const;

  // The segue table. `destination` makes a new screen for each performance.
  using Destination = std::function<Screen*()>;
  void addSegue(const QString& identifier, SegueKind kind, Destination destination);
  bool hasSegue(const QString& identifier) const { return _segues.count(identifier) > 0; }
  // Performs the named segue; false when it is unknown, refused, or cannot be shown.
  bool performSegue(const QString& identifier, std::any sender = {});

  // Presents `content` (a screen or a navigation stack) over this screen's window;
  // `dismissModal` on the presented content (or anything inside it) closes it.
  void presentModally(QWidget* content);
  static void dismissModal(QWidget* presentedOrInside);

  bool isViewLoaded() const { return _loaded; }
  // Runs `viewDidLoad` when it has not run yet.
  void loadViewIfNeeded();

 signals:
  // The title, the title view or the bar items changed.
  void barChanged();

 protected:
  virtual void viewDidLoad() {}
  virtual void viewWillAppear() {}
  virtual void viewDidAppear() {}
  virtual void viewWillDisappear() {}
  virtual void viewDidDisappear() {}

  virtual bool shouldPerformSegue(const QString& identifier, const std::any& sender);
  virtual void prepareForSegue(Segue& segue, const std::any& sender);

  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  friend class SegueRouter;
  struct SegueEntry {
    SegueKind kind;
    Destination destination;
  };

  QString _title;
  QList<QAction*> _leftItems;
  QList<QAction*> _rightItems;
  QPointer<QWidget> _titleView;
  QSize _popoverSize{320, 480};
  std::map<QString, SegueEntry> _segues;
  bool _loaded = false;
  bool _appeared = false;
  unsigned _appearance = 0;
};

}  // namespace ui
