#pragma once
// One row of the connection list: a live preview of the connection's channels
// in a small device grid (one channel per page, never focused), the device's
// name and type, a status line that the grid writes, and a snapshot button that
// saves the pictures of the connection's channels to the photo album, one after
// another, with a shutter effect on the tile after the last.
//
// Editing mode hides the snapshot button and shows the reorder handle; outside
// it a leftward swipe over the row's texts shows the delete button ("-").
//
// Threads: GUI thread only; album completions come on it.
#include <QImage>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QWidget>
#include <memory>
#include <optional>
#include <vector>

#include "core/Device.h"
#include "ui/grid/UIDeviceView.h"
#include "ui/kit/PhotoAlbum.h"
#include "ui/kit/UIPageControl.h"

namespace ui {

class TapRecognizer;

class UIMyTableViewCell : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kHeight = 112;

  explicit UIMyTableViewCell(QWidget* parent = nullptr);
  ~UIMyTableViewCell() override;

  UIDeviceView* scrollView() const { return _scrollView; }
  QLabel* deviceName() const { return _deviceName; }
  QLabel* deviceInfo() const { return _deviceInfo; }
  QLabel* deviceDsc() const { return _deviceDsc; }
  UIPageControl* pager() const { return _pager; }
  QPushButton* btnSnapshot() const { return _btnSnapshot; }
  QPushButton* deleteButton() const { return _deleteButton; }
  QLabel* reorderHandle() const { return _reorderHandle; }

  bool isEditing() const { return _editing; }
  void setEditing(bool editing);
  // The delete button shows only outside editing mode.
  void setDeleteButtonShown(bool shown);
  bool isDeleteButtonShown() const;
  void setHighlighted(bool highlighted);

  // Where the pictures go (tests give another album).
  void setAlbum(const PhotoAlbum& album) { _album = album; }

  void snapshot();
  // The snapshot button's touch glow.
  bool isGlowing() const { return _glowing; }
  // The pictures still to be saved.
  size_t pendingSnapshots() const { return _snapshotList ? _snapshotList->size() : 0; }

  // Ends the row's use of its device: the grid blurs and lets the device go.
  void removeFromSuperview();

 signals:
  void tapped();
  void deletePressed();
  // The reorder handle was dropped at `globalY`.
  void reorderDropped(int globalY);
  // The shutter effect played on `view`.
  void shutterPlayed(QWidget* view);
  // The album refused a picture (after the last of a snapshot).
  void albumFailed();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void saveNextSnapshot(QPointer<QWidget> context);
  void savedImage(const QString& error, QPointer<QWidget> context);
  void image(const QString& error, QPointer<QWidget> context);
  void albumAlert();
  void shutter(QWidget* view);
  void layOut();

  std::optional<std::vector<QImage>> _snapshotList;
  UIDeviceView* _scrollView;
  QLabel* _deviceName;
  QLabel* _deviceInfo;
  QLabel* _deviceDsc;
  UIPageControl* _pager;
  QPushButton* _btnSnapshot;
  QPushButton* _deleteButton;
  QLabel* _reorderHandle;
  QWidget* _texts;
  TapRecognizer* _tap;
  PhotoAlbum _album;
  QTimer _glowTimer;
  bool _glowing = false;
  bool _editing = false;
  bool _highlighted = false;
  QPointF _swipeFrom;
  bool _swiping = false;
};

}  // namespace ui
