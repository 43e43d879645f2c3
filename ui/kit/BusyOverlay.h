#pragma once
// The busy overlay: a dark rounded box with a spinning indicator and an optional
// text (such as "Loading"), centred over the view it covers. While shown it
// covers the whole view and keeps touches from the views beneath, so a screen
// shows it while a blocking model operation runs on the global queue.
//
// Threads: GUI thread only.
#include <QString>
#include <QTimer>
#include <QWidget>

namespace ui {

class BusyOverlay : public QWidget {
  Q_OBJECT
 public:
  // Covers `view`, and follows its size; starts hidden.
  explicit BusyOverlay(QWidget* view, const QString& text = {});

  void setText(const QString& text);
  QString text() const { return _text; }

  // Shows the overlay above everything else in the view and starts the
  // indicator; hides it and stops the indicator.
  void showBusy();
  void hideBusy();
  bool isBusy() const { return _busy; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;

 private:
  QRect boxRect() const;

  QString _text;
  QTimer _spin;
  int _step = 0;
  bool _busy = false;
};

}  // namespace ui
