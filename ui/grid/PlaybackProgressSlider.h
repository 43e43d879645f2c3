#pragma once
// The thin progress bar a channel tile shows near its lower edge while a
// recording plays. Range and value are whole seconds since 1970-01-01 00:00:00
// UTC; the played part of the track shows highlighted up to the thumb, and a
// label above the thumb shows the value as a local time of day. The thumb can be
// dragged; the slider then changes its own value and label and emits
// `valueChanged`.
//
// A range that is empty or inverted (maximum at or below minimum) keeps the
// thumb at the left end. The thumb and the label reach beyond the slider's own
// frame; they are drawn as siblings above it in its parent, and, as on the phone
// platform, only the part of the thumb inside the slider takes touches.
//
// Threads: GUI thread only; the owner calls the setters there.
#include <QLabel>
#include <QPointer>
#include <QRectF>
#include <QWidget>
#include <cstdint>

namespace ui {

class PlaybackProgressSlider : public QWidget {
  Q_OBJECT
 public:
  explicit PlaybackProgressSlider(QWidget* parent = nullptr);
  PlaybackProgressSlider(const QRect& frame, QWidget* parent);
  ~PlaybackProgressSlider() override;

  uint64_t value() const { return _value; }
  uint64_t minimumValue() const { return _minimumValue; }
  uint64_t maximumValue() const { return _maximumValue; }
  // The bounds only store their numbers; the thumb moves at the next
  // `setValue` or layout.
  void setMinimumValue(uint64_t value) { _minimumValue = value; }
  void setMaximumValue(uint64_t value) { _maximumValue = value; }
  // Takes `value` only when it lies within the range; moves the thumb and the
  // label.
  void setValue(uint64_t value);

  QLabel* labelAboveThumb() const { return _labelAboveThumb; }

  // The local time of day of `seconds` after 1970-01-01 00:00:00 UTC, as
  // "%02d:%02d:%02d".
  static QString getStringFormTime(uint64_t seconds);

  // Thumb position of a value, and value at a position, along the frame's width.
  double xForValue(double value) const;
  double valueForX(double x) const;

  // Where the thumb and the label lie, in the slider's coordinates (both reach
  // outside its bounds), and how far the highlighted track runs.
  QRectF thumbFrame() const { return _thumbFrame; }
  QRectF labelFrame() const { return _labelFrame; }
  double highlightWidth() const { return _highlightWidth; }

  void layoutSubviews();

 signals:
  void valueChanged();

 protected:
  bool event(QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  void commonInit();
  void redraw();
  void updateTrackHighlight();
  bool beginTrackingWithTouch(QPointF location);
  bool continueTrackingWithTouch(QPointF location);
  void endTrackingWithTouch();
  // The value at the thumb's centre, cut toward zero and kept within the range.
  uint64_t valueAtThumb() const;
  void setThumbCentreX(double x);
  // Puts the thumb and the label where their frames say, above the slider.
  void placeOverflowViews();

  bool _thumbOn = false;
  QPointer<QWidget> _thumbImageView;
  QWidget* _trackImageViewNormal = nullptr;
  QWidget* _trackImageViewHighlighted = nullptr;
  uint64_t _value = 0;
  uint64_t _minimumValue = 0;
  uint64_t _maximumValue = 10;
  QPointer<QLabel> _labelAboveThumb;

  QRectF _thumbFrame;
  QRectF _labelFrame;
  double _highlightWidth = 0;
};

}  // namespace ui
