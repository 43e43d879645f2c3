#pragma once
// A notice over a view: a short text in a dark rounded box, centred over the
// view it lies on, that goes by itself after the time it is shown for. It takes
// no touches and no clicks (they reach the views beneath), so the screen stays
// in use while it tells the user what just happened, such as why a playback
// did not start. The box is opaque, so the text reads over any picture.
//
// Threads: GUI thread only.
#include <QColor>
#include <QString>
#include <QTimer>
#include <QWidget>
#include <chrono>

namespace ui {

class NoticeOverlay : public QWidget {
  Q_OBJECT
 public:
  // Lies on `view`, and follows its size; starts hidden.
  explicit NoticeOverlay(QWidget* view);

  // Shows `text` above everything else in the view for `duration`; a notice
  // shown while one is up takes its place and its time starts over.
  void showNotice(const QString& text, std::chrono::milliseconds duration);
  void hideNotice();
  bool isShowing() const { return _timer.isActive(); }
  QString text() const { return _text; }
  // Where the box is painted, in the overlay's coordinates (the view's).
  QRect boxRect() const;
  static QColor boxColour() { return QColor(40, 40, 40); }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  QRect textRect(int maxWidth) const;

  QString _text;
  QTimer _timer;
};

}  // namespace ui
