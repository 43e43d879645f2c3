/*
 * Shows a channel's recordings as coloured child widgets along a strip whose outline is masked to
 * leave a notch at the current time. fnInit sets the model's times and builds the clock label, the
 * overlay and the pan recognizer. setChannel and reloadData ask the model for records, which come
 * back through the relay to rebuildRecordViews. Pan states become calls to offset, which keeps at
 * most one Step: placeStep slides the span views, then completeStep moves the model's time by the
 * matching duration and queues a seek. rebuildRecordViews and destory both end any running step
 * before touching the views that step refers to.
 */
#include "ui/timeline/UITimeTrackView.h"

#include <QBitmap>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>

#include "core/Text.h"
#include "platform/Log.h"
#include "platform/Timing.h"
#include "ui/kit/GuiThread.h"
#include "ui/kit/KitImage.h"
#include "ui/kit/PanRecognizer.h"
#include "ui/kit/StretchableImage.h"
#include "ui/playback/LocalTime.h"
#include "ui/timeline/UITimelineController.h"

namespace ui {
namespace {

constexpr const char* kTimeFormat = "yyyy/MM/dd HH:mm:ss";
constexpr platform::Duration kClockTick{1};

// Built once on first use and shared by every strip; the two numbers after the pixmap are half the
// image's device-independent width and height.
const StretchableImage& overlayImage() {
  static const StretchableImage image = [] {
    QPixmap pixmap = kitImage("SearchbarBackground.png");
    const QSize size = pixmap.deviceIndependentSize().toSize();
    return StretchableImage(pixmap, size.width() / 2, size.height() / 2);
  }();
  return image;
}

}  // namespace

// One step of the span views: where each started, how far it goes, and the
// animation carrying it there.
struct UITimeTrackView::Step {
  float distance = 0;
  // Each span view's unrounded left edge when the step began, in the order of _recordViews;
  // placeStep adds distance times progress to each.
  std::vector<double> startX;
  // Null for a step done at once; otherwise the running animation, which Qt deletes itself when it
  // stops because it was started with DeleteWhenStopped.
  QVariantAnimation* animation = nullptr;
};

UITimeTrackView::UITimeTrackView(QWidget* parent) : QWidget(parent) {
  fnInit();
}

UITimeTrackView::UITimeTrackView(const QRect& frame, QWidget* parent) : QWidget(parent) {
  setGeometry(frame);
  fnInit();
}

UITimeTrackView::~UITimeTrackView() {
  destory();
}

void UITimeTrackView::fnInit() {
  _model->setCurrentTime(platform::now());
  _model->setCurrentTimeOffset(TrackModel::kCurrentTimeOffset);
  _model->setTrackPeriod(TrackModel::kTrackPeriod);
  _lbCurrentTime = new QLabel(this);
  _lbCurrentTime->setObjectName("trackTime");
  _lbCurrentTime->setAttribute(Qt::WA_TransparentForMouseEvents);
  _lbCurrentTime->setAlignment(Qt::AlignCenter);
  _lbCurrentTime->setStyleSheet("background: transparent; color: white;");
  _clock = new QTimer(this);
  const auto tick = platform::Timing::current()->delay("UITimeTrackView.clock", kClockTick);
  // The tick's count is taken as seconds, so 1 becomes 1000 ms; the floor of 1 ms keeps a very
  // short tick from rounding to 0, which would make the QTimer fire whenever the event loop is
  // idle.
  _clock->setInterval(std::max(1, int(std::lround(tick.count() * 1000))));
  connect(_clock, &QTimer::timeout, this, [this] { showTime(); });
  _clock->start();
  showTime();
  _ivOverlayView = new QLabel(this);
  _ivOverlayView->setObjectName("trackOverlay");
  _ivOverlayView->setAttribute(Qt::WA_TransparentForMouseEvents);
  // The overlay label was created after the time label and so stacks above it; raising the time
  // label keeps the text over the background image.
  _lbCurrentTime->raise();
  pan = new PanRecognizer(this);
  connect(pan, &PanRecognizer::changed, this, [this] { _hdl_viewpanned(); });
  // Lays out the children and sets the mask now, without waiting for a resize event.
  setFrame(geometry());
}

void UITimeTrackView::showTime() {
  if (!_lbCurrentTime) return;
  // With no channel the clock timer drives this; with one, the timer is stopped and the text
  // follows the model's time, refreshed by offset and setChannel.
  const bool clock = !_model->channel();
  _lbCurrentTime->setText(fnFormatTime(clock ? platform::now() : CurrentTime(), kTimeFormat));
}

QString UITimeTrackView::fnFormatTime(platform::TimePoint time, const QString& format) const {
  return LocalTime::format(time, format);
}

float UITimeTrackView::fnPointOfTrack(platform::TimePoint time) const {
  return _model->pointOfTrack(time, width());
}

double UITimeTrackView::fnLengthOfTrack(double seconds) const {
  return _model->lengthOfTrack(seconds, width());
}

platform::TimePoint UITimeTrackView::fnDateFromPoint(double x) const {
  return _model->dateFromPoint(x, width());
}

double UITimeTrackView::fnDurationFromLength(double x) const {
  return _model->durationFromLength(x, width());
}

void UITimeTrackView::setFrame(const QRect& frame) {
  // The children follow in resizeEvent, which also sees the owner's layouts.
  setGeometry(frame);
  // Passed nullptr, so resizeEvent skips the base handler and only lays out the children and the
  // mask.
  resizeEvent(nullptr);
}

void UITimeTrackView::resizeEvent(QResizeEvent* event) {
  if (event) QWidget::resizeEvent(event);
  const QRect bounds(0, 0, width(), height());
  if (_lbCurrentTime) _lbCurrentTime->setGeometry(bounds);
  if (_ivOverlayView) {
    _ivOverlayView->setGeometry(bounds);
    // An empty size is not stretched; the old pixmap stays until the strip has an area again.
    if (!bounds.isEmpty()) _ivOverlayView->setPixmap(overlayImage().stretched(bounds.size()));
  }
  // The notch's place depends on the width, so the mask is rebuilt on every resize.
  drawLayer();
}

// The layer starts opaque, the triangle is cleared out of it, and the alpha mask keeps only opaque
// pixels in the region. The tip is 10 above the bottom edge and the base 10 below it, so inside
// the strip the notch is 10 tall and 10 wide at the edge, from x - 5 to x + 5.
QRegion UITimeTrackView::notchedShape() const {
  const double w = width(), h = height();
  const double x = _model->pointOfTrack(_model->CurrentTime(), w);
  // At least 1×1 so QImage never gets a zero size.
  QImage layer(qMax(1, width()), qMax(1, height()), QImage::Format_ARGB32);
  layer.fill(Qt::black);
  {
    QPainter painter(&layer);
    QPainterPath notch;
    notch.moveTo(x, h - 10);
    notch.lineTo(x - 10, h + 10);
    notch.lineTo(x + 10, h + 10);
    notch.closeSubpath();
    painter.setCompositionMode(QPainter::CompositionMode_Clear);
    painter.fillPath(notch, Qt::black);
  }
  return QRegion(QBitmap::fromImage(layer.createAlphaMask()));
}

void UITimeTrackView::drawLayer() {
  // An empty strip keeps its old mask rather than taking a 1×1 region.
  if (width() <= 0 || height() <= 0) return;
  setMask(notchedShape());
}

void UITimeTrackView::setChannel(const std::shared_ptr<core::Channel>& channel) {
  // The observer leaves the old channel before the model forgets it, so that channel's
  // notifications stop reaching this strip.
  if (auto old = _model->channel()) old->removeObserver(_observer.get());
  _model->setChannel(channel);
  // Every call loads at once, the same channel again included.
  _model->restartLoading();
  if (channel) channel->addObserver(_observer);
  if (_clock) {
    // With a channel the text shows the notch's time, so the clock timer is not needed.
    if (channel)
      _clock->stop();
    else
      _clock->start();
  }
  showTime();
  reloadData();
}

void UITimeTrackView::reloadData() {
  // Held weakly, so records arriving after the strip is deleted find no relay and are dropped;
  // otherwise the rebuild runs on the GUI thread.
  std::weak_ptr<Relay> relay = _relay.get();
  _model->reload(
      [relay] { Relay::post(relay, [](UITimeTrackView& track) { track.rebuildRecordViews(); }); },
      [](const core::Channel& channel) { platform::log("Loading Track: " + core::orNull(channel.Name())); });
}

void UITimeTrackView::rebuildRecordViews() {
  // The step's startX has one entry per old view; ending it first puts the views at their end
  // places and counts its time before they are deleted.
  finishOffset();
  for (RecordView& old : _recordViews) delete old.view;
  _recordViews.clear();
  const double h = height();
  for (const auto& record : _model->records()) {
    auto* view = new QWidget(this);
    view->setObjectName("trackRecord");
    view->setAttribute(Qt::WA_TransparentForMouseEvents);
    view->setAutoFillBackground(true);
    QPalette palette = view->palette();
    palette.setColor(QPalette::Window, UITimelineController::colorOfRecordType(record->Type()));
    view->setPalette(palette);
    const double x = fnPointOfTrack(record->Begin());
    // Steps add to the unrounded x, so small moves are not lost: three moves of 0.4 add to 1.2 and
    // shift the view by 1, where rounding each would leave it in place.
    view->setGeometry(int(std::lround(x)), 0, int(std::lround(fnLengthOfTrack(record->Duration()))), int(h));
    view->show();
    _recordViews.push_back({view, x});
  }
  // New children stack above older ones, so the overlay and the text are raised back over the
  // spans.
  if (_ivOverlayView) _ivOverlayView->raise();
  if (_lbCurrentTime) _lbCurrentTime->raise();
  emit recordsReloaded();
}

std::vector<QWidget*> UITimeTrackView::recordViews() const {
  std::vector<QWidget*> views;
  for (const RecordView& record : _recordViews)
    if (record.view) views.push_back(record.view);
  return views;
}

void UITimeTrackView::_hdl_viewpanned() {
  const QPointF translation = pan->translation();
  switch (pan->state()) {
    case PanRecognizer::State::Began:
      ptStart = translation;
      ptLast = ptStart;
      lastOffsetTime = platform::now();
      // A zero-distance step of 10 ms: it ends any glide still running where the finger caught it,
      // and on completing moves the time by nothing and seeks the channel to the time under the
      // notch.
      offset(0, 0.01);
      break;
    case PanRecognizer::State::Changed:
    case PanRecognizer::State::Possible:
      // The translation is the total since Began, so the difference from the last one is this move
      // alone; each move is a step with no duration, done at once, and seeks.
      ptOffset = translation - ptLast;
      ptLast = translation;
      lastOffsetTime = platform::now();
      offset(float(ptOffset.x()), 0);
      break;
    case PanRecognizer::State::Ended: {
      const QPointF v = pan->velocity();
      // The glide grows with the flick: m is the speed divided by 2000, the distance velocity.x ×
      // m and the time 2m seconds. A flick right at 1000 points per second gives m = 0.5, a glide
      // of 500 points over 1 s.
      const float m = std::sqrt(float(v.x() * v.x() + v.y() * v.y())) / 200 * 0.1f;
      offset(float(v.x() * m), 2.0 * m);
      break;
    }
    case PanRecognizer::State::Cancelled:
    case PanRecognizer::State::Failed:
      break;
  }
}

void UITimeTrackView::offset(float distance, double duration) {
  // A step still running ends where it was going, so its time is counted.
  finishOffset();
  showTime();
  _step = std::make_unique<Step>();
  _step->distance = distance;
  for (const RecordView& record : _recordViews) _step->startX.push_back(record.x);
  // Zero, negative and NaN durations all fail this test and complete at once.
  if (!(duration > 0)) {
    completeStep();
    return;
  }
  auto* animation = new QVariantAnimation(this);
  animation->setStartValue(0.0);
  animation->setEndValue(1.0);
  animation->setDuration(std::max(1, int(std::lround(duration * 1000))));
  animation->setEasingCurve(QEasingCurve::OutQuad);
  connect(animation, &QVariantAnimation::valueChanged, this,
          [this](const QVariant& value) { placeStep(value.toDouble()); });
  connect(animation, &QVariantAnimation::finished, this, [this] { completeStep(); });
  _step->animation = animation;
  animation->start(QAbstractAnimation::DeleteWhenStopped);
}

void UITimeTrackView::placeStep(double progress) {
  if (!_step) return;
  // Bounded by both lists, so a mismatch in their sizes never indexes past either.
  for (size_t i = 0; i < _recordViews.size() && i < _step->startX.size(); ++i) {
    RecordView& record = _recordViews[i];
    record.x = _step->startX[i] + double(_step->distance) * progress;
    if (record.view) record.view->move(int(std::lround(record.x)), record.view->y());
  }
}

void UITimeTrackView::finishOffset() {
  if (!_step) return;
  if (_step->animation) {
    QVariantAnimation* animation = _step->animation;
    // Disconnected before stopping so stopping cannot call placeStep or completeStep again;
    // completeStep is then run here. Stopping also frees the animation.
    animation->disconnect(this);
    animation->stop();
  }
  completeStep();
}

void UITimeTrackView::completeStep() {
  if (!_step) return;
  // Snaps the views to the end even when the last animation value fell short of 1.
  placeStep(1.0);
  const float distance = _step->distance;
  // Cleared before the model moves, so isOffsetting is false and placeStep does nothing from here
  // on.
  _step.reset();
  // The span views went right with the finger: the time under the fixed notch is earlier.
  const platform::TimePoint time = _model->offset(-fnDurationFromLength(distance));
  // The seek runs on the strip's own serial queue, holding the channel until it runs, so seeks
  // follow one another in step order.
  if (auto channel = _model->channel()) _seekQueue->async([channel, time] { channel->seekTo(time); });
}

void UITimeTrackView::destory() {
  // Unlike finishOffset the step is not completed, so closing neither moves the time nor seeks.
  if (_step && _step->animation) {
    _step->animation->disconnect(this);
    _step->animation->stop();
  }
  _step.reset();
  // Each child is deleted and nulled, so the destructor's call after an explicit one finds nothing
  // left to delete.
  delete _clock;
  _clock = nullptr;
  if (auto channel = _model->channel()) channel->removeObserver(_observer.get());
  _model->clear();
  for (RecordView& record : _recordViews) delete record.view;
  _recordViews.clear();
  delete _lbCurrentTime;
  _lbCurrentTime = nullptr;
  delete _ivOverlayView;
  _ivOverlayView = nullptr;
  delete pan;
  pan = nullptr;
}

}  // namespace ui
