/*
 * Draws and drives the playback slider. Two stretched track pictures fill its bounds, and the
 * highlighted one is masked up to the thumb's centre. The thumb picture and the time label are
 * moved into the parent widget and placed there from frames kept in the slider's own coordinates.
 * Geometry starts in layoutSubviews, run on resize, which sizes the thumb from the slider's
 * height; setValue or a drag then moves only the thumb's centre, and redraw re-centres the label,
 * updates the highlight and places the thumb and label. Only a press on the thumb starts a drag,
 * and each drag step and the release emit valueChanged.
 */
#include "ui/grid/PlaybackProgressSlider.h"

#include <QEvent>
#include <QMouseEvent>
#include <QPainter>
#include <algorithm>
#include <cmath>
#include <ctime>
#include <limits>

#include "ui/kit/KitImage.h"
#include "ui/kit/StretchableImage.h"

namespace ui {
namespace {

// One picture of the slider, stretched over its frame; a track keeps its rounded
// ends, the thumb scales as a whole.
class SliderPicture : public QWidget {
 public:
  SliderPicture(const QString& name, bool keepEnds, QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    const QPixmap image = kitImage(name);
    // Track pictures split at their middle column and row, so the rounded ends keep their size as
    // the track is stretched.
    _image = keepEnds ? StretchableImage(image, image.width() / 2, image.height() / 2)
                      : StretchableImage(image, 0, 0);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    _image.draw(painter, QRectF(rect()));
  }

 private:
  StretchableImage _image;
};

// A double cut toward zero into an unsigned whole number, without overflow.
uint64_t cutToUnsigned(double value) {
  // Zero, negatives and NaN all fail this test and give 0.
  if (!(value > 0)) return 0;
  // As a double this constant is 2^64, so every value at or above it saturates instead of
  // overflowing the cast.
  if (value >= 18446744073709551615.0) return std::numeric_limits<uint64_t>::max();
  return static_cast<uint64_t>(value);
}

}  // namespace

PlaybackProgressSlider::PlaybackProgressSlider(QWidget* parent) : QWidget(parent) {
  commonInit();
}

PlaybackProgressSlider::PlaybackProgressSlider(const QRect& frame, QWidget* parent) : QWidget(parent) {
  setGeometry(frame);
  commonInit();
}

// placeOverflowViews may have moved these into the parent, so they are no longer deleted with the
// slider's children; if they were deleted some other way, the QPointers are null and these deletes
// do nothing.
PlaybackProgressSlider::~PlaybackProgressSlider() {
  // The thumb and the label may live in the parent; they go with the slider.
  delete _thumbImageView;
  delete _labelAboveThumb;
}

void PlaybackProgressSlider::commonInit() {
  _value = 0;
  _minimumValue = 0;
  _maximumValue = 10;
  _thumbOn = false;
  setAttribute(Qt::WA_TranslucentBackground);
  setAutoFillBackground(false);
  // Siblings stack in creation order, so the highlight paints over the plain track; layoutSubviews
  // runs last because it needs every child to exist.
  _trackImageViewNormal = new SliderPicture("track_bg", true, this);
  _trackImageViewHighlighted = new SliderPicture("track_progress", true, this);
  _thumbImageView = new SliderPicture("thumb.png", false, this);
  _labelAboveThumb = new QLabel(this);
  _labelAboveThumb->setAttribute(Qt::WA_TransparentForMouseEvents);
  _labelAboveThumb->setAlignment(Qt::AlignCenter);
  _labelAboveThumb->setAutoFillBackground(false);
  _labelAboveThumb->setStyleSheet("QLabel { color: white; background: transparent; }");
  _labelAboveThumb->setText(getStringFormTime(_value));
  layoutSubviews();
}

QString PlaybackProgressSlider::getStringFormTime(uint64_t seconds) {
  const auto limit = static_cast<uint64_t>(std::numeric_limits<time_t>::max());
  // Values past time_t's range are clamped instead of wrapping.
  const time_t moment = static_cast<time_t>(std::min(seconds, limit));
  ::tzset();  // follow a change of the time zone while running
  struct tm local {};
  // If the conversion fails, dashes are shown; for example, 3661 seconds in a UTC zone gives
  // "01:01:01".
  if (!::localtime_r(&moment, &local)) return QStringLiteral("--:--:--");
  return QString::asprintf("%02d:%02d:%02d", local.tm_hour, local.tm_min, local.tm_sec);
}

double PlaybackProgressSlider::xForValue(double value) const {
  if (_maximumValue <= _minimumValue) return 0;  // an empty range keeps the thumb at the left end
  const double span = static_cast<double>(_maximumValue - _minimumValue);
  // For example, width 200, range 100 to 200 and value 150 give x = 100; values outside the range
  // land outside 0 to width.
  return width() * (value - static_cast<double>(_minimumValue)) / span;
}

double PlaybackProgressSlider::valueForX(double x) const {
  // A zero width would divide by zero, so it maps to the minimum.
  if (_maximumValue <= _minimumValue || width() <= 0) return static_cast<double>(_minimumValue);
  const double span = static_cast<double>(_maximumValue - _minimumValue);
  return static_cast<double>(_minimumValue) + (x / width()) * span;
}

void PlaybackProgressSlider::setValue(uint64_t value) {
  // An out-of-range value is dropped without any change or signal, and setValue never emits
  // valueChanged.
  if (value < _minimumValue || value > _maximumValue) return;
  _value = value;
  setThumbCentreX(xForValue(static_cast<double>(value)));
  _labelAboveThumb->setText(getStringFormTime(value));
  redraw();
}

void PlaybackProgressSlider::layoutSubviews() {
  const QRect bounds = rect();
  _trackImageViewNormal->setGeometry(bounds);
  _trackImageViewHighlighted->setGeometry(bounds);
  const double h = bounds.height();
  // The thumb is a square 10 px larger than the slider's height, centred 2 px above its middle.
  // For example, height 10 gives a 20×20 thumb centred at y 3, spanning y -7 to 13.
  _thumbFrame = QRectF(0, 0, h + 10, h + 10);
  _thumbFrame.moveCenter(QPointF(xForValue(static_cast<double>(_value)), h / 2 - 2));
  _labelFrame =
      QRectF(_thumbFrame.x(), _thumbFrame.y() - 1.2 * _thumbFrame.height(), 200, _thumbFrame.height());
  updateTrackHighlight();
  redraw();
}

void PlaybackProgressSlider::redraw() {
  _labelFrame.moveCenter(
      QPointF(_thumbFrame.center().x(), _thumbFrame.center().y() - 1.2 * _labelFrame.height()));
  updateTrackHighlight();
  placeOverflowViews();
  update();
}

void PlaybackProgressSlider::updateTrackHighlight() {
  // The highlight runs to the thumb's centre, never negative.
  _highlightWidth = std::max(0.0, _thumbFrame.center().x());
  const int m = static_cast<int>(std::lround(_highlightWidth));
  // An empty region would clear the mask and show the whole highlighted track, so a zero width
  // hides it instead.
  if (m <= 0) {
    _trackImageViewHighlighted->hide();
    return;
  }
  _trackImageViewHighlighted->setMask(QRegion(0, 0, m, _trackImageViewHighlighted->height()));
  _trackImageViewHighlighted->show();
}

void PlaybackProgressSlider::setThumbCentreX(double x) {
  _thumbFrame.moveCenter(QPointF(x, _thumbFrame.center().y()));
}

void PlaybackProgressSlider::placeOverflowViews() {
  // In the parent, beside and above the slider, so they are not cut at its edges.
  QWidget* host = parentWidget() ? parentWidget() : this;
  // The frames are in the slider's coordinates, and its position converts them to the parent's.
  const QPointF origin = host == this ? QPointF() : QPointF(pos());
  for (QWidget* view : {static_cast<QWidget*>(_thumbImageView), static_cast<QWidget*>(_labelAboveThumb)}) {
    if (!view) continue;
    if (view->parentWidget() != host) view->setParent(host);
    const QRectF frame = (view == _thumbImageView ? _thumbFrame : _labelFrame).translated(origin);
    view->setGeometry(frame.toRect());
    // In the parent, the views follow only an explicit hide of the slider; raising keeps them
    // above the slider and its siblings.
    view->setVisible(host == this || !isHidden());
    if (!isHidden()) view->raise();
  }
}

bool PlaybackProgressSlider::event(QEvent* event) {
  switch (event->type()) {
    case QEvent::Move:
    case QEvent::ParentChange:
    case QEvent::Show:
      placeOverflowViews();
      break;
    case QEvent::Hide:
    // Views living in the parent do not hide with the slider, so they are hidden here.
    case QEvent::HideToParent:  // hidden before it was ever shown
      if (_thumbImageView && _thumbImageView->parentWidget() != this) _thumbImageView->hide();
      if (_labelAboveThumb && _labelAboveThumb->parentWidget() != this) _labelAboveThumb->hide();
      break;
    default:
      break;
  }
  return QWidget::event(event);
}

void PlaybackProgressSlider::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  layoutSubviews();
}

bool PlaybackProgressSlider::beginTrackingWithTouch(QPointF location) {
  // A press off the thumb does not jump the thumb; later moves are ignored until the next press.
  _thumbOn = _thumbFrame.contains(location);
  return true;
}

bool PlaybackProgressSlider::continueTrackingWithTouch(QPointF location) {
  if (!_thumbOn) return true;
  const double left = xForValue(static_cast<double>(_minimumValue));
  // max keeps lo <= hi, which std::clamp requires.
  const double right = std::max(left, xForValue(static_cast<double>(_maximumValue)));
  setThumbCentreX(std::clamp(location.x(), left, right));
  // valueChanged is emitted on every move, and again on release.
  _value = valueAtThumb();
  _labelAboveThumb->setText(getStringFormTime(_value));
  emit valueChanged();
  redraw();
  return true;
}

void PlaybackProgressSlider::endTrackingWithTouch() {
  if (_thumbOn) {
    _value = valueAtThumb();
    _labelAboveThumb->setText(getStringFormTime(_value));
    emit valueChanged();
  }
  _thumbOn = false;
}

uint64_t PlaybackProgressSlider::valueAtThumb() const {
  // For example, width 200, range 100 to 200 and thumb centre 101 give 150.5, which is cut to 150.
  const uint64_t value = cutToUnsigned(valueForX(_thumbFrame.center().x()));
  if (_maximumValue <= _minimumValue) return _minimumValue;
  return std::clamp(value, _minimumValue, _maximumValue);
}

void PlaybackProgressSlider::mousePressEvent(QMouseEvent* event) {
  // Buttons other than the left one go to the base class and do not start tracking.
  if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
  beginTrackingWithTouch(event->position());
  event->accept();
}

void PlaybackProgressSlider::mouseMoveEvent(QMouseEvent* event) {
  if (!(event->buttons() & Qt::LeftButton)) return QWidget::mouseMoveEvent(event);
  continueTrackingWithTouch(event->position());
  event->accept();
}

void PlaybackProgressSlider::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QWidget::mouseReleaseEvent(event);
  endTrackingWithTouch();
  event->accept();
}

}  // namespace ui
