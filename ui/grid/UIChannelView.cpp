#include "ui/grid/UIChannelView.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QLabel>
#include <QPaintEvent>
#include <QPainter>
#include <QPixmap>
#include <QRegion>
#include <cmath>
#include <mutex>

#include "ui/kit/GuiThread.h"
#include "ui/kit/KitImage.h"

namespace ui {
namespace {

constexpr int kCountingPeriodMs = 1000;
constexpr int kBadgeMargin = 10;

const QPixmap& ErrorImage() {
  static const QPixmap image = kitImage("error.png");
  return image;
}

}  // namespace

// The view's place on its channel's viewer list. The channel holds it weakly
// and calls it on the delivering thread; it keeps the newest scaled picture for
// the GUI thread. `view` is set and read on the GUI thread only.
class UIChannelView::Viewer : public core::ChannelDelegate, public std::enable_shared_from_this<Viewer> {
 public:
  explicit Viewer(UIChannelView* owner) : view(owner) {}

  void didUpdateFrameOfChannel(const std::shared_ptr<core::Channel>& channel) override {
    if (!channel) return;
    QSize target;
    ContentMode mode;
    {
      std::lock_guard lock(_mutex);
      if (_frozen || channel.get() != _channel) return;
      target = _target;
      mode = _mode;
    }
    // Converted by the channel at the largest size its viewers show it (at this
    // view's size unless another view shows it larger) and in the order painting takes.
    auto picture = channel->shownFrame();
    if (!picture) return;
    bool error = channel->ErrorMessage().has_value();
    // Taken as it is when it has this view's size, else scaled here, on the
    // delivering thread.
    QImage scaled = scalePicture(picture, target, mode);
    bool post = false;
    {
      std::lock_guard lock(_mutex);
      if (_frozen || channel.get() != _channel) return;
      _newest = std::move(scaled);
      _newestError = error;
      _hasNewest = true;
      ++_delivered;
      post = !_repaintPending;
      _repaintPending = true;
    }
    if (post) {
      std::weak_ptr<Viewer> weak = weak_from_this();
      onGuiThread(QCoreApplication::instance(), [weak] {
        if (auto alive = weak.lock())
          if (alive->view) alive->view->takeNewestPicture();
      });
    }
  }

  // Asked by the channel before it converts a picture (delivering thread).
  core::PictureSize sizeShown(core::PictureSize picture) const override {
    std::lock_guard lock(_mutex);
    const QSize size = wholePictureSize(QSize(picture.width, picture.height), _target, _mode);
    return {size.width(), size.height()};
  }
  // Painted as it comes, without a conversion.
  platform::PixelOrder orderShown() const override { return platform::PixelOrder::Xrgb32; }

  // GUI thread.
  bool take(QImage& picture, bool& error) {
    std::lock_guard lock(_mutex);
    _repaintPending = false;
    if (!_hasNewest) return false;
    _hasNewest = false;
    picture = std::move(_newest);
    _newest = QImage();
    error = _newestError;
    return true;
  }
  void setChannel(const core::Channel* channel) {
    std::lock_guard lock(_mutex);
    _channel = channel;
    _hasNewest = false;
    _newest = QImage();
  }
  void setFrozen(bool frozen) {
    std::lock_guard lock(_mutex);
    _frozen = frozen;
    if (frozen) {
      _hasNewest = false;
      _newest = QImage();
    }
  }
  void setTarget(QSize target, ContentMode mode) {
    std::lock_guard lock(_mutex);
    _target = target;
    _mode = mode;
  }
  uint64_t delivered() const {
    std::lock_guard lock(_mutex);
    return _delivered;
  }

  UIChannelView* view;

 private:
  mutable std::mutex _mutex;
  const core::Channel* _channel = nullptr;  // identity only, never dereferenced
  bool _frozen = false;
  QSize _target;
  ContentMode _mode = ContentMode::AspectFit;
  QImage _newest;
  bool _newestError = false;
  bool _hasNewest = false;
  bool _repaintPending = false;
  uint64_t _delivered = 0;
};

UIChannelView::UIChannelView(const QRect& frame, QWidget* parent)
    : QWidget(parent), _CurrentFrameSize(frame.size()) {
  setGeometry(frame);
  fnInit();
}

UIChannelView::~UIChannelView() {
  if (_channel) _channel->removeViewer(_viewer.get());
  _viewer->view = nullptr;
  if (_fpsTimer) _fpsTimer->stop();
}

void UIChannelView::fnInit() {
  _viewer = std::make_shared<Viewer>(this);
  _viewer->setTarget(size() * devicePixelRatioF(), _contentMode);
  _Frozen = false;
  // The view paints every pixel (picture and black bars), so a new picture
  // repaints only the view, never the tile and grid behind it.
  setAttribute(Qt::WA_OpaquePaintEvent);
  _errorView = new QLabel(this);
  _errorView->setPixmap(ErrorImage());
  _errorView->resize(ErrorImage().size());
  _errorView->setAttribute(Qt::WA_TransparentForMouseEvents);
  _errorView->hide();
  placeErrorView();
  _fpsTimer = new QTimer(this);
  _fpsTimer->setInterval(kCountingPeriodMs);
  connect(_fpsTimer, &QTimer::timeout, this, &UIChannelView::onCountingPeriod);
  _fpsTimer->start();
}

void UIChannelView::fnUpdateState() {
  if (!_channel) return;
  if (!_Frozen)
    _channel->addViewer(_viewer);
  else
    _channel->removeViewer(_viewer.get());
}

void UIChannelView::setFrozen(bool frozen) {
  if (frozen == _Frozen) return;
  _Frozen = frozen;
  _viewer->setFrozen(frozen);
  fnUpdateState();
}

void UIChannelView::setChannel(const std::shared_ptr<core::Channel>& channel) {
  if (channel == _channel) {
    if (!channel) showPicture(QImage(), false);
    return;
  }
  if (_channel) _channel->removeViewer(_viewer.get());
  _channel = channel;
  _viewer->setChannel(channel.get());
  // The channel's present picture at once, before its next one arrives (at
  // the size its other viewers show it; this view's size from the next one).
  auto current = channel ? channel->shownFrame() : nullptr;
  if (current)
    showPicture(scalePicture(current, size() * devicePixelRatioF(), _contentMode),
                channel->ErrorMessage().has_value());
  else
    showPicture(QImage(), false);
  fnUpdateState();
}

void UIChannelView::setContentMode(ContentMode mode) {
  _contentMode = mode;
  _viewer->setTarget(size() * devicePixelRatioF(), _contentMode);
  update();
}

void UIChannelView::destroy() {
  if (_channel) _channel->removeViewer(_viewer.get());
  _channel.reset();
  _viewer->setChannel(nullptr);
  if (_fpsTimer) {
    _fpsTimer->stop();
    delete _fpsTimer;
    _fpsTimer = nullptr;
  }
  showPicture(QImage(), false);
  setParent(nullptr);
}

void UIChannelView::takeNewestPicture() {
  QImage picture;
  bool error = false;
  if (!_viewer->take(picture, error) || _Frozen) return;
  showPicture(std::move(picture), error);
}

void UIChannelView::showPicture(QImage picture, bool error) {
  _image = std::move(picture);
  if (!_image.isNull()) {
    ++frameCounter;
    last = QDateTime::currentMSecsSinceEpoch() / 1000.0;
  }
  _errorView->setVisible(!_image.isNull() && error);
  _unpainted = true;
  update();
}

void UIChannelView::refreshErrorBadge() {
  _errorView->setVisible(_channel && !_image.isNull() && _channel->ErrorMessage().has_value());
}

uint64_t UIChannelView::picturesDelivered() const {
  return _viewer->delivered();
}

void UIChannelView::onCountingPeriod() {
  _fps = frameCounter;
  frameCounter = 0;
  refreshErrorBadge();
}

void UIChannelView::paintEvent(QPaintEvent* event) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  const QRectF bounds = rect();
  // A picture scaled for another size or mode (the view was resized meanwhile)
  // still takes the place the mode gives it.
  const QRectF placed =
      _image.isNull() ? QRectF()
                      : placePicture(QSizeF(_image.size()) / _image.devicePixelRatio(), bounds, _contentMode);
  // The region to paint is many rectangles where the tile rounds its corners.
  // Qt paints through such a clip line by line and hands the lines of a large
  // area to its thread pool, which costs more than the copy itself; within one
  // rectangle it copies the picture's rows and fills the bars directly. So the
  // largest rectangle is painted on its own, then the few lines left.
  const QRegion region = event->region();
  QRect largest;
  for (const QRect& part : region)
    if (qint64(part.width()) * part.height() > qint64(largest.width()) * largest.height()) largest = part;
  painter.setClipRect(largest);
  paintPart(painter, bounds, placed);
  const QRegion rest = region.subtracted(largest);
  if (!rest.isEmpty()) {
    painter.setClipRegion(rest);
    paintPart(painter, bounds, placed);
  }
  if (_unpainted && !_image.isNull()) {
    _unpainted = false;
    ++_painted;
  }
}

void UIChannelView::paintPart(QPainter& painter, const QRectF& bounds, const QRectF& placed) {
  // Black where the picture does not cover whole pixels; the picture's own
  // pixels are written once.
  const QRect covered(QPoint(int(std::ceil(placed.left())), int(std::ceil(placed.top()))),
                      QPoint(int(std::floor(placed.right())) - 1, int(std::floor(placed.bottom())) - 1));
  const QRegion bars = QRegion(bounds.toAlignedRect()).subtracted(covered.isValid() ? covered : QRect());
  for (const QRect& bar : bars) painter.fillRect(bar, Qt::black);
  if (!_image.isNull()) painter.drawImage(placed, _image);
}

void UIChannelView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  _viewer->setTarget(size() * devicePixelRatioF(), _contentMode);
  placeErrorView();
}

void UIChannelView::placeErrorView() {
  if (!_errorView) return;
  _errorView->move(kBadgeMargin, height() - _errorView->height() - kBadgeMargin);
}

}  // namespace ui
