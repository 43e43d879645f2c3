/*
 * Draws the recording strip itself on each paint rather than with child widgets: render takes one
 * snapshot of the model and paints records, cleared grid lines, the time text with the background
 * image, then the cleared notch. Touch moves shift the model time and queue seeks; release turns
 * the last move's speed into a timer glide that shifts time without seeking. Picture notifications
 * from the channel set the time and ask for a reload unless the strip is hidden, gliding or
 * already loading, and post their redraw through the relay. destory detaches the observer first,
 * then drops the channel, the model, the glide and the label.
 */
#include "ui/timeline/UITimelineController.h"

#include <QImage>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <cmath>

#include "ui/kit/KitImage.h"
#include "ui/playback/LocalTime.h"

namespace ui {

// Takes the channel's picture notifications for the overlay, which may be
// closing on the GUI thread meanwhile.
class UITimelineController::Observer : public core::ChannelDelegate {
 public:
  explicit Observer(UITimelineController* owner) : _owner(owner) {}
  void didUpdateFrameOfChannel(const std::shared_ptr<core::Channel>& channel) override {
    // The lock makes detach wait for a notification already inside; once detach returns, none
    // reaches the owner.
    std::lock_guard lock(_mutex);
    if (_owner) _owner->didUpdateFrameOfChannel(channel);
  }
  void detach() {
    std::lock_guard lock(_mutex);
    _owner = nullptr;
  }

 private:
  std::mutex _mutex;
  UITimelineController* _owner;
};

namespace {

const StretchableImage& maskImage() {
  static const StretchableImage image = [] {
    QPixmap pixmap = kitImage("SearchbarBackground.png");
    // Built once on first use; the stretch numbers are 10 and half the image's height.
    return StretchableImage(pixmap, 10, pixmap.deviceIndependentSize().toSize().height() / 2);
  }();
  return image;
}

}  // namespace

UITimelineController::UITimelineController(const QRect& frame, QWidget* parent)
    : UIFloatController(frame, parent), _relay(this) {
  _observer = std::make_shared<Observer>(this);
  // A clear background of its own; the owner may give it a colour.
  QPalette clear = palette();
  // paintEvent fills its layer with this colour, so the cleared grid lines and notch show whatever
  // lies below the strip.
  clear.setColor(QPalette::Window, Qt::transparent);
  setPalette(clear);
  _lbCurrentTime = new QLabel(this);
  _lbCurrentTime->setGeometry(0, 0, frame.width(), frame.height());
  _lbCurrentTime->setAttribute(Qt::WA_TransparentForMouseEvents);
  _lbCurrentTime->setAlignment(Qt::AlignCenter);
  _lbCurrentTime->setStyleSheet("background: transparent; color: white;");
  // Set once here; afterwards each paint sets the text from the snapshot.
  _lbCurrentTime->setText(fnFormatTime(CurrentTime(), "yyyy/MM/dd HH:mm:ss"));
  _mask = maskImage();
}

UITimelineController::~UITimelineController() {
  destory();
}

// Half-transparent fills: 3 red, 4 and 5 blue, 6 orange, any other type green.
QColor UITimelineController::colorOfRecordType(int32_t type) {
  switch (type) {
    case 3:
      return QColor::fromRgbF(1, 0, 0, 0.5);
    case 4:
    case 5:
      return QColor::fromRgbF(0.2f, 0.2f, 1, 0.5);
    case 6:
      return QColor::fromRgbF(1, 0.5f, 0.2f, 0.5);
    default:
      return QColor::fromRgbF(0, 1, 0, 0.5);
  }
}

platform::TimePoint UITimelineController::firstGridLine(platform::TimePoint periodBegin) {
  const QDateTime local = LocalTime::toLocal(periodBegin);
  const QTime time = local.time();
  // Rounds up to a multiple of five: minute 7 gives (7 + 4) / 5 * 5 = 10, minute 10 stays 10,
  // minute 56 gives 60.
  const int minute = (time.minute() + 4) / 5 * 5;
  const QTime start = QTime(time.hour(), 0).addSecs(minute * 60);
  // Minute 60 rolls into the next hour (and perhaps the next day).
  const QDate date = minute == 60 && time.hour() == 23 ? local.date().addDays(1) : local.date();
  return LocalTime::resolve(date, start);
}

float UITimelineController::fnPointOfTrack(platform::TimePoint time) const {
  return _model->pointOfTrack(time, width());
}

double UITimelineController::fnLengthOfTrack(double seconds) const {
  return _model->lengthOfTrack(seconds, width());
}

platform::TimePoint UITimelineController::fnDateFromPoint(double x) const {
  return _model->dateFromPoint(x, width());
}

double UITimelineController::fnDurationFromLength(double x) const {
  return _model->durationFromLength(x, width());
}

QString UITimelineController::fnFormatTime(platform::TimePoint time, const QString& format) const {
  return LocalTime::format(time, format);
}

void UITimelineController::setChannel(const std::shared_ptr<core::Channel>& channel) {
  if (auto old = _model->channel()) old->removeObserver(_observer.get());
  _model->setChannel(channel);
  if (channel) channel->addObserver(_observer);
}

void UITimelineController::offset(double seconds, bool command) {
  const platform::TimePoint time = _model->offset(seconds);
  // Glide ticks pass false: the time moves but the channel is not sought.
  if (!command) return;
  if (auto channel = _model->channel()) _seekQueue->async([channel, time] { channel->seekTo(time); });
}

void UITimelineController::fnStartAnimate() {
  // One glide at a time; a second start is ignored while the timer lives.
  if (_timer) return;
  _timer = new QTimer(this);
  // The interval of 1/30 s becomes 33 ms.
  _timer->setInterval(std::max(1, int(std::lround(_interval * 1000))));
  connect(_timer, &QTimer::timeout, this, [this] { offsetAutomatically(); });
  _timer->start();
  // _gliding is what the decoding thread reads; isGliding reads the timer on the GUI thread.
  _gliding = true;
}

void UITimelineController::fnStopAnimate() {
  if (!_timer) return;
  _timer->stop();
  // This can run inside the timer's own timeout through offsetAutomatically, so the timer is
  // deleted later rather than at once.
  _timer->deleteLater();
  _timer = nullptr;
  _gliding = false;
}

void UITimelineController::offsetAutomatically() {
  // A release at 10 points per tick moves 66 times (10, 9, 8.1 …) and stops on the next tick,
  // about 2.2 s at 33 ms.
  if (std::fabs(_pxOffsetPerInverval) < 0.01f) {
    _pxOffsetPerInverval = 0;
    fnStopAnimate();
    return;
  }
  offset(fnDurationFromLength(_pxOffsetPerInverval), false);
  update();
  _pxOffsetPerInverval = float(double(_pxOffsetPerInverval) * 0.9);
}

void UITimelineController::fnReloadTrack() {
  std::weak_ptr<Relay> relay = _relay.get();
  // Redraws once the records are loaded; the weak relay drops the redraw after the strip is
  // deleted.
  _model->reload([relay] { Relay::post(relay, [](UITimelineController& strip) { strip.update(); }); });
}

void UITimelineController::setFrame(const QRect& frame) {
  setGeometry(frame);
}

void UITimelineController::resizeEvent(QResizeEvent* event) {
  UIFloatController::resizeEvent(event);
  if (_lbCurrentTime) _lbCurrentTime->setGeometry(0, 0, width(), height());
}

void UITimelineController::showEvent(QShowEvent* event) {
  UIFloatController::showEvent(event);
  _shown = true;
}

void UITimelineController::hideEvent(QHideEvent* event) {
  UIFloatController::hideEvent(event);
  _shown = false;
}

void UITimelineController::onTouchesBegin(const Touches& touches, QInputEvent*) {
  // A touch stops any glide at once.
  fnStopAnimate();
  _touchBegan = platform::now();
  ptStart = ptLast = touches.front().locationIn(this);
  ptOffset = QPointF();
  update();
}

void UITimelineController::onTouchesMoved(const Touches& touches, QInputEvent*) {
  const QPointF location = touches.front().locationIn(this);
  ptOffset = location - ptLast;
  ptLast = location;
  const platform::TimePoint now = platform::now();
  // Seconds since the previous touch event, begin or move, not since the touch began.
  const double dt = std::chrono::duration<double>(now - _touchBegan).count();
  _touchBegan = now;
  // Two moves stamped at the same instant keep the last speed.
  if (dt > 0) _pxOffsetPerInvervalTmp = float(-ptOffset.x() / dt * _interval);
  // The finger moving right gives a negative length, so the time moves back; the default command
  // seeks.
  offset(fnDurationFromLength(-ptOffset.x()));
  update();
}

void UITimelineController::onTouchesEnded(const Touches&, QInputEvent*) {
  // The speed of the last move becomes the glide speed; the stored speed is reset here, so with no
  // move since the last release the glide stops on its first tick.
  _pxOffsetPerInverval = _pxOffsetPerInvervalTmp;
  _pxOffsetPerInvervalTmp = 0;
  ptOffset = ptLast = ptStart = QPointF();
  fnReloadTrack();
  fnStartAnimate();
  update();
}

void UITimelineController::onTouchesCancelled(const Touches&, QInputEvent*) {
  // A cancelled touch does not glide; it only reloads the records.
  ptOffset = ptStart = QPointF();
  fnReloadTrack();
  update();
}

void UITimelineController::didUpdateFrameOfChannel(const std::shared_ptr<core::Channel>& channel) {
  // Runs on the decoding thread; skipped while hidden, gliding or loading, so pictures do not pull
  // the time under a glide and requests do not pile up.
  if (!_shown || _gliding || _model->trackLoading() || !channel) return;
  if (auto time = channel->currentFrameTime()) _model->setCurrentTime(*time);
  fnReloadTrack();
  // Posted because this thread cannot paint.
  redrawLater();
}

void UITimelineController::redrawLater() {
  _relay->post([](UITimelineController& strip) { strip.update(); });
}

void UITimelineController::paintEvent(QPaintEvent* event) {
  // The strip is drawn on a layer of its own, so that the grid lines and the
  // notch erase the strip (and its background) and let the picture show through.
  const qreal ratio = devicePixelRatioF();
  // Sized in device pixels so the layer matches a high-density screen; the ratio lets render draw
  // in ordinary coordinates.
  QImage layer(size() * ratio, QImage::Format_ARGB32_Premultiplied);
  layer.setDevicePixelRatio(ratio);
  layer.fill(palette().color(QPalette::Window));
  {
    QPainter painter(&layer);
    painter.setRenderHint(QPainter::Antialiasing);
    render(painter, QRectF(event->rect()));
  }
  QPainter painter(this);
  painter.drawImage(QPointF(), layer);
}

void UITimelineController::render(QPainter& painter, const QRectF&) {
  // One snapshot, so all four parts use the same records and times.
  const TrackModel::Snapshot snapshot = _model->snapshot();
  fnDrawRecords(painter, snapshot);
  fnDrawGrid(painter, snapshot);
  fnDrawTime(painter, snapshot);
  // The notch is cleared last so nothing drawn afterwards fills it.
  fnDrawTimeIndicator(painter, snapshot);
}

void UITimelineController::fnDrawRecords(QPainter& painter, const TrackModel::Snapshot& snapshot) {
  const float h = float(height());
  for (const auto& record : snapshot.records) {
    painter.fillRect(QRectF(fnPointOfTrack(record->Begin()), 0, fnLengthOfTrack(record->Duration()), h),
                     colorOfRecordType(record->Type()));
  }
}

void UITimelineController::fnDrawGrid(QPainter& painter, const TrackModel::Snapshot& snapshot) {
  const double step = fnLengthOfTrack(300);
  // A zero or NaN step would never advance the loop.
  if (!(step > 0)) return;
  const float end = fnPointOfTrack(snapshot.end);
  painter.save();
  painter.setCompositionMode(QPainter::CompositionMode_Clear);
  painter.setPen(QPen(QColor::fromRgbF(1, 1, 1, 0.5), 0.2));
  for (double x = fnPointOfTrack(firstGridLine(snapshot.begin)); x < end; x += step)
    painter.drawLine(QPointF(x, 0), QPointF(x, height()));
  painter.restore();
}

void UITimelineController::fnDrawTime(QPainter& painter, const TrackModel::Snapshot& snapshot) {
  // The label's text is set while painting, from the same snapshot as the notch.
  if (_lbCurrentTime) _lbCurrentTime->setText(fnFormatTime(snapshot.current, "yyyy/MM/dd HH:mm:ss"));
  _mask.draw(painter, QRectF(rect()));
}

void UITimelineController::fnDrawTimeIndicator(QPainter& painter, const TrackModel::Snapshot& snapshot) {
  const double x = fnPointOfTrack(snapshot.current), h = height();
  QPainterPath notch;
  notch.moveTo(x, h - 10);
  notch.lineTo(x - 10, h + 10);
  notch.lineTo(x + 10, h + 10);
  notch.closeSubpath();
  painter.save();
  painter.setCompositionMode(QPainter::CompositionMode_Clear);
  // Clear mode ignores the colour; only the path's coverage is erased.
  painter.fillPath(notch, Qt::black);
  painter.restore();
}

void UITimelineController::destory() {
  if (_observer) {
    // Detached first: a notification already running finishes under the lock, and none after this
    // reaches the strip.
    _observer->detach();
    if (auto channel = _model->channel()) channel->removeObserver(_observer.get());
  }
  _model->clear();
  fnStopAnimate();
  delete _lbCurrentTime;
  _lbCurrentTime = nullptr;
  _mask = StretchableImage();
}

}  // namespace ui
