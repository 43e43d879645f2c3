#pragma once
// A frameless panel anchored to an item (a bar item's button or any widget), shown
// above everything in the anchor's window. A tap anywhere outside the panel closes
// it and reports `dismissedByUser` (as the platform's popover tells its delegate);
// `dismiss` by code closes it without that report. The panel sits below its
// anchor, or above it when there is no room below, kept inside the window.
//
// The popover owns its content. By default it deletes itself (and the content)
// on a later turn of the event loop once dismissed; a popover that is shown again
// and again (the split view's master) keeps itself with `setDeleteOnDismiss(false)`.
//
// Threads: GUI thread only.
#include <QPointer>
#include <QSize>
#include <QWidget>

class QAction;

namespace ui {

class Popover : public QWidget {
  Q_OBJECT

 public:
  explicit Popover(QWidget* content, QWidget* parent = nullptr);

  QWidget* content() const { return _content; }
  // Takes the content back out of the popover (which no longer owns it).
  QWidget* takeContent();

  // The panel's size; by default the content screen's preferred popover size.
  void setContentSize(QSize size);
  QSize contentSize() const;

  void presentFrom(QWidget* anchor);
  // Anchors to the visible button that shows `item`; centred in `fallback`'s window
  // when no button shows it.
  void presentFrom(QAction* item, QWidget* fallback);
  void dismiss();
  bool isPresented() const { return _presented; }

  void setDeleteOnDismiss(bool on) { _deleteOnDismiss = on; }

  QWidget* panel() const { return _panel; }

 signals:
  void dismissedByUser();
  void dismissed();

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void close(bool byUser);
  void place();

  QPointer<QWidget> _content;
  QWidget* _panel;
  QPointer<QWidget> _anchor;
  QSize _size;
  bool _presented = false;
  bool _deleteOnDismiss = true;
};

}  // namespace ui
