/*
 * Builds a channel tile: a frame image behind everything, a zoomable content view inset by the
 * frame rate with rounded corners that holds the channel picture, a timeline strip registered as
 * an overlay control of the content view's router, a playback slider near the lower edge, and a
 * loading alert. fnInit creates the views and fnUpdateSize lays them out from a frame; setFrame
 * resets the zoom before laying them out again. The scroll-view delegate callbacks freeze the
 * picture during zooming or deceleration, then decide again whether scrolling is on and whether
 * the strip shows. destroy tears everything down and runs from the destructor.
 */
#include "ui/grid/UIChannelScrollView.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QRegion>
#include <QStyle>

#include "cameras/orlu/OrluNVRChannel.h"
#include "ui/grid/PlaybackProgressSlider.h"
#include "ui/grid/UIChannelScrollSubView.h"
#include "ui/grid/UIChannelView.h"
#include "ui/kit/AlertView.h"
#include "ui/kit/GuiThread.h"
#include "ui/kit/KitImage.h"
#include "ui/kit/StretchableImage.h"
#include "ui/kit/StringTable.h"
#include "ui/timeline/UITimelineController.h"

namespace ui {
namespace {

// The content view zooms from 1× up to this.
constexpr double kMaximumZoom = 4.0;
constexpr int kContentCornerRadius = 8;

// The frame image, stretched at its middle row and column.
const StretchableImage& BackgroundImage() {
  // Built once, on first use; the split uses logical pixels so that high-density pixmaps split at
  // their true middle.
  static const StretchableImage image = [] {
    QPixmap pixmap = kitImage("VideoFrame.png");
    QSize size = pixmap.deviceIndependentSize().toSize();
    return StretchableImage(pixmap, size.width() / 2, size.height() / 2);
  }();
  return image;
}

// Paints the stretched frame over the whole tile; it is transparent to the mouse so it never takes
// the tile's presses.
class FrameImageView : public QWidget {
 public:
  explicit FrameImageView(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    BackgroundImage().draw(painter, rect());
  }
};

// For example, size 200×100 and rate 0.05 give dx 10 and dy 5, so the rect is (10, 5, 180, 90).
QRectF insetRect(QSizeF size, float rate) {
  // The rate is a single-precision number; so is the product.
  const float dx = float(size.width()) * rate, dy = float(size.height()) * rate;
  return QRectF(dx, dy, size.width() - 2.0 * dx, size.height() - 2.0 * dy);
}

}  // namespace

UIChannelScrollView::UIChannelScrollView(const QRect& frame, QWidget* parent) : QWidget(parent) {
  setGeometry(frame);
  fnInit();
  // Made after fnInit and hidden until showPlaybackProgressBar.
  _playbackProgressBar = new PlaybackProgressSlider(sliderFrame(rect()), this);
  _playbackProgressBar->hide();
  _alertWaiting = new AlertView(*this, localized("Loading"), QString());
}

QRect UIChannelScrollView::sliderFrame(const QRect& bounds) {
  const int w = bounds.width(), h = bounds.height();
  // A tenth of the width is inset on each side, 10 px tall, 60 px above the bottom; for example,
  // 300×200 gives (30, 140, 240, 10).
  return QRect(bounds.x() + w / 10, bounds.y() + h - 60, w - 2 * (w / 10), 10);
}

UIChannelScrollView::~UIChannelScrollView() {
  // destroy deletes the children explicitly and nulls each field.
  destroy();
}

void UIChannelScrollView::fnInit() {
  _useChannelController = false;
  // _frameInsetRate must already hold its value here.
  const QRectF inner = insetRect(size(), _frameInsetRate);
  _backgroundView = new FrameImageView(this);
  _contentView = new UIChannelScrollSubView(inner.toAlignedRect(), this);
  // This whole-tile content size is replaced with the inner size by fnUpdateSize below.
  _contentView->setContentSize(size());
  // At zoom 1 there is nothing to pan; fnUpdateView turns scrolling on only above 1.
  _contentView->setScrollEnabled(false);
  _contentView->setMinimumZoomScale(1.0);
  _contentView->setMaximumZoomScale(kMaximumZoom);
  _contentView->setDelegate(this);
  // The channel view sits inside the content view's zooming content and is the view that zooms.
  _channelview = new UIChannelView(QRect(QPoint(), inner.size().toSize()), _contentView->contentView());
  _timelineControl = new UITimelineController(QRect(0, 0, width(), height()), this);
  // The strip paints its background itself, so that its grid and notch cut through it.
  QPalette palette = _timelineControl->palette();
  palette.setColor(QPalette::Window, QColor(255, 255, 255, 77));
  _timelineControl->setPalette(palette);
  // The strip is a child of the tile, not of the content view, yet it is registered with the
  // router so its touches keep panning and zooming out.
  _contentView->addController(_timelineControl);
  connect(_contentView, &UIScrollView::doubleTapped, this, [this] { onDoubleTapped(); });
  setAttribute(Qt::WA_TranslucentBackground);
  fnUpdateSize(geometry());
  // The strip stays hidden while _useChannelController is false, as set above.
  _timelineControl->setVisible(_useChannelController);
}

void UIChannelScrollView::setFrame(const QRect& frame) {
  setGeometry(frame);
  // The zoom goes back to 1 before the new layout, so sizes are derived unzoomed.
  if (_contentView) _contentView->setZoomScale(1.0);
  fnUpdateSize(frame);
}

void UIChannelScrollView::fnUpdateSize(const QRect& frame) {
  const QSizeF size = frame.size();
  _innerRect = insetRect(size, _frameInsetRate);
  if (_backgroundView) _backgroundView->setGeometry(QRect(QPoint(), frame.size()));
  if (!_contentView) return;
  const QRect inner = _innerRect.toAlignedRect();
  _contentView->setGeometry(inner);
  _contentView->setContentSize(_innerRect.size());
  QPainterPath rounded;
  rounded.addRoundedRect(QRectF(QPointF(), inner.size()), kContentCornerRadius, kContentCornerRadius);
  // The content view's corners are rounded with an 8 px radius, through a polygon approximation of
  // the path.
  _contentView->setMask(QRegion(rounded.toFillPolygon().toPolygon()));
  if (_channelview) _channelview->setGeometry(QRect(QPoint(), _innerRect.size().toSize()));
  if (_timelineControl) {
    const int w = frame.width(), h = frame.height();
    // The strip is inset 15 px on each side, 40 px tall, with its bottom 15 px above the tile's
    // bottom; for example, 300×200 gives (15, 145, 270, 40).
    _timelineControl->setGeometry(15, h - 55, w - 30, 40);
    QPainterPath corners;
    corners.addRoundedRect(QRectF(0, 0, w - 30, 40), 5, 5);
    _timelineControl->setMask(QRegion(corners.toFillPolygon().toPolygon()));
  }
}

void UIChannelScrollView::fnUpdateView() {
  if (!_contentView) return;
  _contentView->setScrollEnabled(_contentView->zoomScale() > 1.0);
  // The strip shows only when the setting is on and the channel is a cameras::OrluNVRChannel.
  if (_timelineControl)
    _timelineControl->setVisible(_useChannelController &&
                                 std::dynamic_pointer_cast<cameras::OrluNVRChannel>(channel()) != nullptr);
}

void UIChannelScrollView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (_playbackProgressBar)
    onGuiThread(this, [this] {
      // The slider is checked again inside the call before its frame is derived from the new size.
      if (_playbackProgressBar) _playbackProgressBar->setGeometry(sliderFrame(rect()));
    });
}

void UIChannelScrollView::showLoadingHud() {
  onGuiThread(this, [this] {
    // The isShown checks keep show and dismiss from running twice.
    if (_alertWaiting && !_alertWaiting->isShown()) _alertWaiting->show();
  });
}

void UIChannelScrollView::hideLoadingHud() {
  onGuiThread(this, [this] {
    if (_alertWaiting && _alertWaiting->isShown()) _alertWaiting->dismissWithClickedButtonIndex(0);
  });
}

void UIChannelScrollView::showPlaybackProgressBar() {
  // _isDisplayPlayback makes repeated show or hide calls do nothing.
  if (!_playbackProgressBar || _isDisplayPlayback) return;
  _playbackProgressBar->show();
  _isDisplayPlayback = true;
}

void UIChannelScrollView::hidePlaybackProgressBar() {
  if (!_playbackProgressBar || !_isDisplayPlayback) return;
  _playbackProgressBar->hide();
  _isDisplayPlayback = false;
}

std::vector<uint64_t> UIChannelScrollView::getPlaybackBarInfo() const {
  // Returns {minimum, maximum, value}, or an empty vector once the slider is gone.
  if (!_playbackProgressBar) return {};
  return {_playbackProgressBar->minimumValue(), _playbackProgressBar->maximumValue(),
          _playbackProgressBar->value()};
}

void UIChannelScrollView::setPlaybackProgressBarMinValue(uint64_t minimum, uint64_t maximum, uint64_t value) {
  if (!_playbackProgressBar) return;
  _playbackProgressBar->setMinimumValue(minimum);
  _playbackProgressBar->setMaximumValue(maximum);
  // The bounds are set first, because setValue drops a value outside the range stored at that
  // moment.
  _playbackProgressBar->setValue(value);
}

void UIChannelScrollView::setPlaybackProgressBarMinValue(uint64_t minimum) {
  // The single-bound setters store only the bound; the thumb moves at the next setValue or layout.
  if (_playbackProgressBar) _playbackProgressBar->setMinimumValue(minimum);
}

void UIChannelScrollView::setPlaybackProgressBarMaxValue(uint64_t maximum) {
  if (_playbackProgressBar) _playbackProgressBar->setMaximumValue(maximum);
}

void UIChannelScrollView::setPlaybackProgressBarValue(uint64_t value) {
  if (_playbackProgressBar) _playbackProgressBar->setValue(value);
}

std::shared_ptr<core::Channel> UIChannelScrollView::channel() const {
  return _channelview ? _channelview->Channel() : nullptr;
}

void UIChannelScrollView::setChannel(const std::shared_ptr<core::Channel>& channel) {
  // The strip's visibility depends on the channel's type, so fnUpdateView follows.
  if (_channelview) _channelview->setChannel(channel);
  if (_timelineControl) _timelineControl->setChannel(channel);
  fnUpdateView();
}

void UIChannelScrollView::setUseChannelController(bool use) {
  _useChannelController = use;
  fnUpdateView();
}

void UIChannelScrollView::setFrameInsetRate(float rate) {
  _frameInsetRate = rate;
  fnUpdateSize(geometry());
}

void UIChannelScrollView::onDoubleTapped() {
  if (_delegate) _delegate->viewDoubleTapped(this);
}

void UIChannelScrollView::mouseDoubleClickEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) {
    // A left double click on the tile itself counts as the same double tap as on the content view.
    onDoubleTapped();
    event->accept();
    return;
  }
  QWidget::mouseDoubleClickEvent(event);
}

void UIChannelScrollView::destroy() {
  // The channel view lives inside the content view's content, so it goes first; the content view's
  // delegate is cleared before it is deleted.
  if (_channelview) {
    _channelview->destroy();
    delete _channelview;
    _channelview = nullptr;
  }
  if (_contentView) {
    _contentView->setDelegate(nullptr);
    delete _contentView;
    _contentView = nullptr;
  }
  if (_timelineControl) {
    _timelineControl->destory();
    delete _timelineControl;
    _timelineControl = nullptr;
  }
  delete _alertWaiting;
  // Every field is nulled, so a later call, such as the one in the destructor, finds nothing more
  // to delete.
  _alertWaiting = nullptr;
  delete _playbackProgressBar;
  _playbackProgressBar = nullptr;
  _isDisplayPlayback = false;
  _delegate = nullptr;
  delete _backgroundView;
  _backgroundView = nullptr;
}

void UIChannelScrollView::scrollViewWillBeginDecelerating(UIScrollView*) {
  // The picture is frozen while the content decelerates or zooms.
  if (_channelview) _channelview->setFrozen(true);
}

void UIChannelScrollView::scrollViewDidEndDecelerating(UIScrollView*) {
  if (_channelview) _channelview->setFrozen(false);
  fnUpdateView();
}

void UIChannelScrollView::scrollViewWillBeginZooming(UIScrollView*, QWidget*) {
  if (_channelview) _channelview->setFrozen(true);
}

void UIChannelScrollView::scrollViewDidEndZooming(UIScrollView*, QWidget*, double) {
  // fnUpdateView turns scrolling on or off for the zoom reached.
  if (_channelview) _channelview->setFrozen(false);
  fnUpdateView();
}

QWidget* UIChannelScrollView::viewForZoomingInScrollView(UIScrollView*) {
  return _channelview;
}

}  // namespace ui
