/*
 * Lays out one list row: a device view on the left, name, info and description labels beside it,
 * and on the right whichever of the snapshot button, delete button and reorder handle are visible.
 * A TapRecognizer on the row turns taps outside those controls into tapped, or into hiding a shown
 * delete button. A leftward swipe over the texts shows the delete button, and releasing the
 * reorder handle in editing reports its screen y. The snapshot button saves each channel's current
 * frame through _album, one after another, then plays an iris over the current tile or shows an
 * alert.
 */
#include "ui/list/UIMyTableViewCell.h"

#include <QMouseEvent>
#include <QPainter>
#include <QVariantAnimation>

#include "platform/ImageQt.h"
#include "ui/kit/AlertView.h"
#include "ui/kit/ElidingLabel.h"
#include "ui/kit/KitImage.h"
#include "ui/kit/StretchableImage.h"
#include "ui/kit/StringTable.h"
#include "ui/kit/TapRecognizer.h"

namespace ui {
namespace {

constexpr int kGridWidth = 136;
constexpr int kMargin = 8;
constexpr double kSwipeDistance = 40;

}  // namespace

UIMyTableViewCell::UIMyTableViewCell(QWidget* parent) : QWidget(parent) {
  setFixedHeight(kHeight);
  _scrollView = new UIDeviceView(this);
  _scrollView->setStyleSheet("border-radius: 10px;");
  _texts = new QWidget(this);
  _deviceName = new ElidingLabel(_texts);
  QFont bold = _deviceName->font();
  bold.setBold(true);
  bold.setPointSizeF(bold.pointSizeF() * 1.2);
  _deviceName->setFont(bold);
  _deviceName->setStyleSheet("color: white;");
  _deviceInfo = new ElidingLabel(_texts);
  _deviceInfo->setStyleSheet("color: #c8d2e0;");
  _deviceDsc = new QLabel(_texts);
  _deviceDsc->setTextFormat(Qt::PlainText);  // the device's host and error text
  _deviceDsc->setWordWrap(true);
  // No style-sheet colour here: the grid writes the line's colour into the
  // label's palette (white, orange with an error), and a style sheet would win.
  _pager = new UIPageControl(this);
  _pager->hide();
  _btnSnapshot = new QPushButton(this);
  _btnSnapshot->setIcon(QIcon(kitImage("BarItemCamera")));
  _btnSnapshot->setIconSize(QSize(28, 28));
  _btnSnapshot->setFlat(true);
  _btnSnapshot->setFixedSize(44, 44);
  connect(_btnSnapshot, &QPushButton::clicked, this, [this] { snapshot(); });
  _deleteButton = new QPushButton("-", this);
  _deleteButton->setStyleSheet("background: #d0312d; color: white; font-weight: bold; border-radius: 4px;");
  _deleteButton->setFixedSize(56, 36);
  _deleteButton->hide();
  connect(_deleteButton, &QPushButton::clicked, this, [this] { emit deletePressed(); });
  _reorderHandle = new QLabel(QString::fromUtf8("\u2261"), this);
  _reorderHandle->setStyleSheet("color: #dde; font-size: 24px;");
  _reorderHandle->setAlignment(Qt::AlignCenter);
  _reorderHandle->setFixedSize(40, 44);
  _reorderHandle->setCursor(Qt::SizeVerCursor);
  _reorderHandle->hide();
  _reorderHandle->installEventFilter(this);
  _texts->installEventFilter(this);

  // The position arrives in the cell's coordinates, the same as the controls' geometry, so the
  // check below finds taps on them and leaves those to the controls.
  _tap = new TapRecognizer(this);
  connect(_tap, &TapRecognizer::tapped, this, [this](QPointF at) {
    const QPoint point = at.toPoint();
    for (QWidget* control : {static_cast<QWidget*>(_btnSnapshot), static_cast<QWidget*>(_deleteButton),
                             static_cast<QWidget*>(_reorderHandle)}) {
      if (control->isVisible() && control->geometry().contains(point)) return;
    }
    // A tap anywhere else while the delete button shows only dismisses it.
    if (isDeleteButtonShown()) return setDeleteButtonShown(false);
    emit tapped();
  });

  // Polls every 10 ms and clears the snapshot glow once the button is no longer held down.
  _glowTimer.setInterval(10);
  connect(&_glowTimer, &QTimer::timeout, this, [this] {
    if (_btnSnapshot->isDown()) return;
    _glowTimer.stop();
    _glowing = false;
    _btnSnapshot->setStyleSheet({});
  });
  layOut();
}

UIMyTableViewCell::~UIMyTableViewCell() = default;

void UIMyTableViewCell::setEditing(bool editing) {
  _editing = editing;
  _btnSnapshot->setVisible(!editing);
  _reorderHandle->setVisible(editing);
  if (editing) setDeleteButtonShown(false);
  layOut();
}

void UIMyTableViewCell::setDeleteButtonShown(bool shown) {
  // The delete button never shows in editing, and the snapshot button takes its place only when
  // neither editing nor the delete button is up.
  _deleteButton->setVisible(shown && !_editing);
  _btnSnapshot->setVisible(!_editing && !_deleteButton->isVisible());
  layOut();
}

bool UIMyTableViewCell::isDeleteButtonShown() const {
  // isHidden reflects the explicit show or hide, unlike isVisible, which is also false while the
  // cell itself is not shown.
  return !_deleteButton->isHidden();
}

void UIMyTableViewCell::setHighlighted(bool highlighted) {
  _highlighted = highlighted;
  update();
}

void UIMyTableViewCell::removeFromSuperview() {
  _scrollView->blur();
  _scrollView->setDevice(nullptr);
}

void UIMyTableViewCell::layOut() {
  const int h = height();
  const int gridHeight = h - 2 * kMargin;
  _scrollView->setGeometry(kMargin, kMargin, kGridWidth, gridHeight);
  // Visible controls stack from the right edge with 4 pixels between them: at width 400 a 44-wide
  // snapshot button sits at x = 348, and the texts span 152 to 344, 192 wide.
  int right = width() - kMargin;
  for (QWidget* control : {static_cast<QWidget*>(_btnSnapshot), static_cast<QWidget*>(_deleteButton),
                           static_cast<QWidget*>(_reorderHandle)}) {
    if (control->isHidden()) continue;
    control->move(right - control->width(), (h - control->height()) / 2);
    right -= control->width() + 4;
  }
  const int left = kMargin * 2 + kGridWidth;
  _texts->setGeometry(left, kMargin, std::max(0, right - left), gridHeight);
  const int w = _texts->width();
  _deviceName->setGeometry(0, 4, w, 24);
  _deviceInfo->setGeometry(0, 30, w, 20);
  _deviceDsc->setGeometry(0, 52, w, gridHeight - 52);
}

void UIMyTableViewCell::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  layOut();
}

void UIMyTableViewCell::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const StretchableImage background(
      _highlighted ? "DeviceCellBackgroundHighlighted.png" : "DeviceCellBackground.png", 160, 0);
  // Without the background image the row falls back to a flat fill.
  if (!background.isNull())
    background.draw(painter, QRectF(0, 0, width(), height()));
  else
    painter.fillRect(rect(), QColor(40, 44, 52));
}

bool UIMyTableViewCell::eventFilter(QObject* watched, QEvent* event) {
  auto* mouse = dynamic_cast<QMouseEvent*>(event);
  // Releasing the handle in editing reports the pointer's screen y and consumes the release.
  if (watched == _reorderHandle && mouse && event->type() == QEvent::MouseButtonRelease && _editing) {
    emit reorderDropped(int(mouse->globalPosition().y()));
    return true;
  }
  if (watched == _texts && mouse) {
    if (event->type() == QEvent::MouseButtonPress) {
      _swipeFrom = mouse->globalPosition();
      _swiping = true;
    } else if (event->type() == QEvent::MouseMove && _swiping) {
      const QPointF moved = mouse->globalPosition() - _swipeFrom;
      // A move more than 40 pixels left while staying within 40 pixels vertically shows the delete
      // button once; the swipe then stops counting until the next press.
      if (!_editing && moved.x() < -kSwipeDistance && std::abs(moved.y()) < kSwipeDistance) {
        _swiping = false;
        setDeleteButtonShown(true);
      }
    } else if (event->type() == QEvent::MouseButtonRelease) {
      _swiping = false;
    }
  }
  // Events on the texts are only watched, never consumed, so the labels still get them.
  return QWidget::eventFilter(watched, event);
}

// ---- snapshots -------------------------------------------------------------------

void UIMyTableViewCell::snapshot() {
  const auto device = _scrollView->Device();
  if (_editing || !device) return;
  _glowing = true;
  _btnSnapshot->setStyleSheet("background: rgba(255, 255, 255, 90); border-radius: 22px;");
  _glowTimer.start();
  const auto channels = device->Channels();
  const int64_t page = _scrollView->currentPageIndex();
  const auto& tiles = _scrollView->channelViews();
  QPointer<QWidget> context;
  // The tile of the current page, if any, is where the iris plays; QPointer lets it go away before
  // the save finishes.
  if (page >= 0 && size_t(page) < tiles.size()) context = tiles[size_t(page)];
  if (channels.size() == 1) {
    // With a single channel, a page outside the channel list falls back to channel 0, and a
    // channel giving no frame saves nothing.
    const size_t index = page >= 0 && size_t(page) < channels.size() ? size_t(page) : 0;
    if (auto picture = channels[index]->currentFrame()) {
      _album.save(platform::toQImage(picture), this,
                  [this, context](const QString& error) { image(error, context); });
    }
    return;
  }
  if (channels.empty()) return;
  // With several channels, the frames go into a queue and are saved one at a time, each save's
  // callback starting the next.
  _snapshotList.emplace();
  for (const auto& channel : channels)
    if (auto picture = channel->currentFrame()) _snapshotList->push_back(platform::toQImage(picture));
  saveNextSnapshot(context);
}

void UIMyTableViewCell::saveNextSnapshot(QPointer<QWidget> context) {
  if (!_snapshotList || _snapshotList->empty()) return;
  const QImage picture = _snapshotList->front();
  _snapshotList->erase(_snapshotList->begin());
  _album.save(picture, this, [this, context](const QString& error) { savedImage(error, context); });
}

void UIMyTableViewCell::savedImage(const QString& error, QPointer<QWidget> context) {
  // Once the queue is empty, the error of this last save decides between the alert and the
  // shutter.
  if (_snapshotList && !_snapshotList->empty()) return saveNextSnapshot(context);
  if (!error.isEmpty()) return albumAlert();
  if (context) shutter(context);
}

void UIMyTableViewCell::image(const QString& error, QPointer<QWidget> context) {
  if (!error.isEmpty()) return albumAlert();
  if (context) shutter(context);
}

void UIMyTableViewCell::albumAlert() {
  emit albumFailed();
  AlertView::showMessage(*this, localized("Warning"), localized("CannotAccessPhotoLibrary"), localized("OK"));
}

void UIMyTableViewCell::shutter(QWidget* view) {
  // The camera's iris: the tile closes to black and opens again in half a second.
  auto* iris = new QWidget(view);
  iris->setAttribute(Qt::WA_TransparentForMouseEvents);
  iris->setGeometry(view->rect());
  iris->show();
  auto* animation = new QVariantAnimation(iris);
  animation->setDuration(500);
  animation->setStartValue(0.0);
  // The opacity rises from 0 to full at 250 ms and falls back to 0 at 500 ms; a value of 0.5 gives
  // alpha 127.
  animation->setKeyValueAt(0.5, 1.0);
  animation->setEndValue(0.0);
  connect(animation, &QVariantAnimation::valueChanged, iris, [iris](const QVariant& value) {
    iris->setStyleSheet(QString("background: rgba(0, 0, 0, %1);").arg(int(value.toDouble() * 255)));
  });
  // The animation is a child of the iris, so deleting the iris when it finishes frees both.
  connect(animation, &QVariantAnimation::finished, iris, &QWidget::deleteLater);
  animation->start();
  emit shutterPlayed(view);
}

}  // namespace ui
