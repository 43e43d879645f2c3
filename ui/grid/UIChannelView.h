#pragma once
// The picture view of a channel tile. While it has a channel and is not frozen
// it is one of the channel's viewers and shows each new picture the channel
// announces, with a small error badge while the channel has an error message.
// Freezing it takes it off the channel's viewers (the channel may then stop its
// stream); a frozen view keeps its last picture and ignores new ones.
//
// The road of a picture: the view tells its channel the size it shows pictures
// at (its size in device pixels, which a zoom enlarges, and its content mode);
// the channel asks before converting each picture, so a change of size or mode
// takes effect from the next picture. `didUpdateFrameOfChannel` comes on the
// thread that delivered the picture to the channel (a decoding thread, not the
// GUI thread). There the channel's `shownFrame`, already at this view's size
// and in the order painting takes unless another view shows the channel
// larger, is wrapped without a copy (scaled into a picture of its own when
// sizes differ) and kept as the newest picture under a small lock; one repaint
// is asked of the GUI thread. Pictures that arrive while that request is pending
// replace the kept one, so the GUI thread paints only the newest picture and
// never works through a queue of stale ones.
//
// Threads: the widget is used on the GUI thread only; the viewer callback runs
// on the delivering thread and touches only the lock-guarded slot.
#include <QImage>
#include <QTimer>
#include <QWidget>
#include <atomic>
#include <memory>

#include "core/Channel.h"
#include "ui/grid/ContentMode.h"

class QLabel;
class QPainter;

namespace ui {

class UIChannelView : public QWidget {
  Q_OBJECT

 public:
  explicit UIChannelView(const QRect& frame, QWidget* parent = nullptr);
  ~UIChannelView() override;

  std::shared_ptr<core::Channel> Channel() const { return _channel; }
  void setChannel(const std::shared_ptr<core::Channel>& channel);
  bool Frozen() const { return _Frozen; }
  void setFrozen(bool frozen);
  // The size given when the view was made.
  QSizeF CurrentFrameSize() const { return _CurrentFrameSize; }
  ContentMode contentMode() const { return _contentMode; }
  // Takes effect at once for the shown picture and for every later one.
  void setContentMode(ContentMode mode);

  // Ends the view's use of its channel; the view shows nothing afterwards.
  void destroy();

  // The shown picture (scaled for the view), null when none.
  const QImage& image() const { return _image; }
  QLabel* errorView() const { return _errorView; }
  // Shows or hides the badge after the channel's current error message, for a
  // text that changed without a new picture (a stalled stream).
  void refreshErrorBadge();
  // Pictures counted in the last counting period (one second).
  int fps() const { return _fps; }
  // Pictures taken by this view from its channel, and pictures painted; the
  // difference is what newer pictures replaced before the GUI thread painted.
  uint64_t picturesDelivered() const;
  uint64_t picturesPainted() const { return _painted; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  class Viewer;

  void fnInit();
  void fnUpdateState();
  void takeNewestPicture();
  void showPicture(QImage picture, bool error);
  void placeErrorView();
  void onCountingPeriod();
  // Paints the part of the view the painter's clip leaves: the picture in
  // `placed`, black around it.
  void paintPart(QPainter& painter, const QRectF& bounds, const QRectF& placed);

  std::shared_ptr<core::Channel> _channel;
  double last = 0;
  int _fps = 0;
  int frameCounter = 0;
  QTimer* _fpsTimer = nullptr;
  QLabel* _errorView = nullptr;
  bool _Frozen = false;
  QSizeF _CurrentFrameSize;

  ContentMode _contentMode = ContentMode::AspectFit;
  std::shared_ptr<Viewer> _viewer;
  QImage _image;
  bool _unpainted = false;  // `_image` has not been painted yet
  uint64_t _painted = 0;
};

}  // namespace ui
