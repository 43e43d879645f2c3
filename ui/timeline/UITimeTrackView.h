#pragma once
// A stand-alone recording strip: two hours of an Orlu channel's recordings
// around the current time, each recorded span a coloured child view, the date
// and time as text over a background image, and a notch cut out of the lower
// edge at the current time in the middle. A pan moves the span views with the
// finger at once; on release they glide on (further and longer the faster the
// flick) with an ease-out. After each step the time under the notch moves by
// the distance travelled and the channel seeks to it.
//
// The records come from the time model (TrackModel): loaded when a channel is
// given and again through `reloadData` once the time has moved an hour from the
// last load, one request at a time on the strip's own queue (a reload asked
// while one waits or runs is merged into it). An answer arriving after the
// strip changed channel or closed is dropped. The strip observes its channel
// but takes none of its pictures.
//
// Without a channel the strip has no recording to place, and its text is a
// clock: it shows the time now, brought up to date once a second
// ("UITimeTrackView.clock"). With a channel it shows the time under the notch.
//
// Threads: GUI thread only. The records request runs on the model's queue and
// the span views are rebuilt on the GUI thread (through the track's relay, so
// not after it is deleted); seeks go to the channel in
// order from a queue of the strip's own.
#include <QLabel>
#include <QPointer>
#include <QRegion>
#include <QTimer>
#include <QVariantAnimation>
#include <memory>
#include <vector>

#include "core/Channel.h"
#include "platform/SerialQueue.h"
#include "ui/kit/GuiRelay.h"
#include "ui/timeline/TrackModel.h"

namespace ui {

class PanRecognizer;

class UITimeTrackView : public QWidget {
  Q_OBJECT

 public:
  // Placed by its owner's layout.
  explicit UITimeTrackView(QWidget* parent = nullptr);
  UITimeTrackView(const QRect& frame, QWidget* parent = nullptr);
  ~UITimeTrackView() override;

  const std::shared_ptr<TrackModel>& model() const { return _model; }
  std::shared_ptr<core::Channel> Channel() const { return _model->channel(); }
  void setChannel(const std::shared_ptr<core::Channel>& channel);
  platform::TimePoint CurrentTime() const { return _model->CurrentTime(); }
  void setCurrentTime(platform::TimePoint time) { _model->setCurrentTime(time); }
  double CurrentTimeOffset() const { return _model->CurrentTimeOffset(); }
  void setCurrentTimeOffset(double seconds) { _model->setCurrentTimeOffset(seconds); }
  double TrackPeriod() const { return _model->TrackPeriod(); }
  void setTrackPeriod(double seconds) { _model->setTrackPeriod(seconds); }
  platform::TimePoint PeriodBegin() const { return _model->PeriodBegin(); }
  platform::TimePoint PeriodEnd() const { return _model->PeriodEnd(); }

  QString fnFormatTime(platform::TimePoint time, const QString& format) const;
  float fnPointOfTrack(platform::TimePoint time) const;
  double fnLengthOfTrack(double seconds) const;
  platform::TimePoint fnDateFromPoint(double x) const;
  double fnDurationFromLength(double x) const;

  PanRecognizer* gestureRecognizer() const { return pan; }
  void setFrame(const QRect& frame);
  // Asks the model for the records (see above).
  void reloadData();
  // Moves the span views `distance` points right over `duration` seconds (at
  // once for 0), then moves the time back by as much and seeks the channel.
  void offset(float distance, double duration);
  // Ends a running step at once, as if its time were up.
  void finishOffset();
  bool isOffsetting() const { return _step != nullptr; }
  void destory();

  QLabel* timeLabel() const { return _lbCurrentTime; }
  QLabel* overlayView() const { return _ivOverlayView; }
  // The span views, in the order of the records.
  std::vector<QWidget*> recordViews() const;
  // The shape the strip shows: its rectangle without the notch.
  QRegion notchedShape() const;

 signals:
  // The span views were rebuilt from newly loaded records.
  void recordsReloaded();

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  using Relay = GuiRelay<UITimeTrackView>;

  struct Step;

  void fnInit();
  // The label's text: the clock without a channel, else the time under the notch.
  void showTime();
  void _hdl_viewpanned();
  void drawLayer();
  void rebuildRecordViews();
  void placeStep(double progress);
  void completeStep();

  std::shared_ptr<TrackModel> _model = TrackModel::make();
  std::shared_ptr<core::ChannelDelegate> _observer = std::make_shared<core::ChannelDelegate>();
  // The loaded records come back to the GUI thread through it.
  OwnedRelay<Relay> _relay{this};
  std::shared_ptr<platform::SerialQueue> _seekQueue = platform::SerialQueue::make();
  QPointF ptStart, ptLast, ptOffset;
  platform::TimePoint lastOffsetTime{};
  QLabel* _lbCurrentTime = nullptr;
  QLabel* _ivOverlayView = nullptr;
  // Brings the clock's text up to date while there is no channel.
  QTimer* _clock = nullptr;
  PanRecognizer* pan = nullptr;
  // Each span view with its exact left edge (widgets sit on whole points).
  struct RecordView {
    QPointer<QWidget> view;
    double x;
  };
  std::vector<RecordView> _recordViews;
  std::unique_ptr<Step> _step;
};

}  // namespace ui
