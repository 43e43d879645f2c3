#pragma once
// A tap recogniser on a view: a press and release of one finger (or the mouse)
// inside the view or any view within it, without moving more than a few
// pixels in between, emits `tapped`. Each tap of a double tap is a tap of its
// own, as the platform's single-tap recogniser reports it when nothing asks it
// to wait for a double tap. A press that becomes a drag is no tap.
//
// Threads: GUI thread only.
#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QWidget>

namespace ui {

class TapRecognizer : public QObject {
  Q_OBJECT

 public:
  static constexpr double kSlop = 10.0;

  explicit TapRecognizer(QWidget* view);
  ~TapRecognizer() override;

  QWidget* view() const { return _view; }
  void setEnabled(bool enabled) { _enabled = enabled; }
  bool isEnabled() const { return _enabled; }

 signals:
  void tapped(QPointF position);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  bool inView(QObject* object) const;

  QPointer<QWidget> _view;
  bool _enabled = true;
  bool _pressed = false;
  QPointF _pressAt;
  const QEvent* _lastEvent = nullptr;
  quint64 _lastTimestamp = 0;
};

}  // namespace ui
