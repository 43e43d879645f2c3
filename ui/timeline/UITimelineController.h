#pragma once
// ui/timeline/: the recording timeline a tile lays over an Orlu channel (this
// file), the base of such overlay controls (UIFloatController), the time model
// both strips share (TrackModel) and the viewer's track strip
// (UITimeTrackView). It uses local time from ui/playback and the kit.
//
// The recording timeline that a tile lays over the lower edge of an Orlu
// channel's picture: two hours of the channel's recordings around the current
// time as coloured blocks, a grid line every five minutes, the date and time as
// text, and a notch at the current time in the middle.
//
// Dragging moves the time and seeks the channel on every move (moving the
// finger right moves the time back, the blocks follow the finger); on release
// the strip glides on at the last move's speed, slowing by 0.9 per tick of 1/30
// s, without seeking. While it glides, the channel's pictures do not move it;
// otherwise each picture sets the time to the picture's and asks for a reload
// of the records, which the time model (TrackModel) makes at most once per hour
// of movement, one request at a time, on the strip's own queue.
//
// Threads: touches, the glide timer and drawing on the GUI thread.
// `didUpdateFrameOfChannel` arrives on the channel's decoding thread and hands
// its redraw to the GUI thread through the strip's relay (dropped once the
// strip is deleted). Seeks are sent to the channel in order from a
// queue of the strip's own. Records, time and the loading flag live in the time
// model under its lock.
#include <QLabel>
#include <QTimer>
#include <atomic>
#include <memory>

#include "core/Channel.h"
#include "platform/SerialQueue.h"
#include "ui/kit/GuiRelay.h"
#include "ui/kit/StretchableImage.h"
#include "ui/timeline/TrackModel.h"
#include "ui/timeline/UIFloatController.h"

namespace ui {

class UITimelineController : public UIFloatController {
  Q_OBJECT

 public:
  explicit UITimelineController(const QRect& frame, QWidget* parent = nullptr);
  ~UITimelineController() override;

  // The fill colour of a record of `type`.
  static QColor colorOfRecordType(int32_t type);
  // The first grid line's time for a strip beginning at `periodBegin`: its
  // minute (seconds dropped) rounded up to a multiple of five.
  static platform::TimePoint firstGridLine(platform::TimePoint periodBegin);

  const std::shared_ptr<TrackModel>& model() const { return _model; }
  std::shared_ptr<core::Channel> Channel() const { return _model->channel(); }
  void setChannel(const std::shared_ptr<core::Channel>& channel);
  platform::TimePoint CurrentTime() const { return _model->CurrentTime(); }
  void setCurrentTime(platform::TimePoint time) { _model->setCurrentTime(time); }
  platform::TimePoint PeriodBegin() const { return _model->PeriodBegin(); }
  platform::TimePoint PeriodEnd() const { return _model->PeriodEnd(); }

  float fnPointOfTrack(platform::TimePoint time) const;
  double fnLengthOfTrack(double seconds) const;
  platform::TimePoint fnDateFromPoint(double x) const;
  double fnDurationFromLength(double x) const;
  QString fnFormatTime(platform::TimePoint time, const QString& format) const;

  // Moves the time by `seconds`; with `command` the channel seeks to the new time.
  void offset(double seconds, bool command = true);
  void offsetAutomatically();
  void fnStartAnimate();
  void fnStopAnimate();
  bool isGliding() const { return _timer != nullptr; }
  // Glide speed in points per tick, and the speed of the last move.
  float pxOffsetPerInverval() const { return _pxOffsetPerInverval; }
  float pxOffsetPerInvervalTmp() const { return _pxOffsetPerInvervalTmp; }
  float interval() const { return _interval; }
  void fnReloadTrack();

  void setFrame(const QRect& frame);
  QLabel* timeLabel() const { return _lbCurrentTime; }

  void onTouchesBegin(const Touches& touches, QInputEvent* event) override;
  void onTouchesMoved(const Touches& touches, QInputEvent* event) override;
  void onTouchesEnded(const Touches& touches, QInputEvent* event) override;
  void onTouchesCancelled(const Touches& touches, QInputEvent* event) override;

  // From the channel, on its decoding thread.
  void didUpdateFrameOfChannel(const std::shared_ptr<core::Channel>& channel);

  void destory() override;

 protected:
  void render(QPainter& painter, const QRectF& rect) override;
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  class Observer;
  using Relay = GuiRelay<UITimelineController>;

  void fnDrawRecords(QPainter& painter, const TrackModel::Snapshot& snapshot);
  void fnDrawGrid(QPainter& painter, const TrackModel::Snapshot& snapshot);
  void fnDrawTime(QPainter& painter, const TrackModel::Snapshot& snapshot);
  void fnDrawTimeIndicator(QPainter& painter, const TrackModel::Snapshot& snapshot);
  void redrawLater();

  std::shared_ptr<TrackModel> _model = TrackModel::make();
  std::shared_ptr<Observer> _observer;
  OwnedRelay<Relay> _relay;
  std::shared_ptr<platform::SerialQueue> _seekQueue = platform::SerialQueue::make();
  platform::TimePoint _touchBegan{};
  QTimer* _timer = nullptr;
  QPointF ptStart, ptLast, ptOffset;
  StretchableImage _mask;
  QLabel* _lbCurrentTime = nullptr;
  float _interval = 1.0f / 30.0f;
  float _pxOffsetPerInvervalTmp = 0;
  float _pxOffsetPerInverval = 0;
  // Read by the picture notifications off the GUI thread.
  std::atomic<bool> _shown{false};
  std::atomic<bool> _gliding{false};
};

}  // namespace ui
