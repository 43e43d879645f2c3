#pragma once
// An alert: a title, a message and buttons, shown above everything in its
// owner's window until a button is pressed or the owner dismisses it.
//
// Buttons are numbered as the phone platform numbers them: the cancel button,
// when there is one, is 0, and the other buttons follow in order (from 1 after a
// cancel button). Pressing a button emits `clickedButtonAtIndex`, runs the
// operation given to `showWithOperation`, then dismisses the alert.
//
// An alert without buttons (a waiting alert such as "Loading") stays until its
// owner calls `dismissWithClickedButtonIndex`. Every alert has an owner, and
// only its owner: the alert is its owner's child whenever it is not up, lives in
// the owner's window while it is up, and goes back to its owner when dismissed
// or when that window goes first. It is destroyed with its owner (or by it), so
// no alert outlives the view that would dismiss it, and no window deletes an
// alert that its owner still holds. An
// alert still up 60 seconds after it was shown (the delay "ui.alertStillUp") is
// logged, so a stuck wait shows.
//
// Tests find the alerts on screen with `shownAlerts` and press a button by its
// index with `pressButton`.
//
// Threads: GUI thread only.
#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <vector>

class QAbstractButton;
class QLabel;

namespace ui {

class AlertView : public QWidget {
  Q_OBJECT
 public:
  AlertView(QWidget& owner, const QString& title, const QString& message,
            const QString& cancelButtonTitle = {}, const QStringList& otherButtonTitles = {});
  ~AlertView() override;

  QString title() const { return _title; }
  QString message() const { return _message; }
  QWidget* owner() const { return _owner; }
  int numberOfButtons() const { return static_cast<int>(_buttons.size()); }
  // -1 when the alert has no cancel button.
  int cancelButtonIndex() const { return _cancelButtonIndex; }
  QString buttonTitleAtIndex(int index) const;
  QAbstractButton* buttonAtIndex(int index) const;

  // Shows the alert over the owner's window (again after a dismissal).
  void show();
  // Shows the alert and runs `operation` with the index of the pressed button.
  void showWithOperation(std::function<void(int)> operation);
  // Takes the alert off the screen as if the button `index` had been pressed,
  // without running the operation; an alert that is not up is left alone.
  void dismissWithClickedButtonIndex(int index);
  bool isShown() const { return _shown; }

  // Whether the alert deletes itself once dismissed (for alerts shown once
  // and forgotten); off by default.
  void setDeleteOnDismiss(bool on) { _deleteOnDismiss = on; }

  // Presses the button `index` as a user would; false when there is no such
  // button or the alert is not up.
  bool pressButton(int index);

  // The alerts on screen, oldest first.
  static std::vector<AlertView*> shownAlerts();
  // The newest alert on screen; none when no alert is up.
  static AlertView* topmostAlert();

  // Shows a one-button alert that deletes itself once dismissed.
  static AlertView* showMessage(QWidget& owner, const QString& title, const QString& message,
                                const QString& buttonTitle);

 signals:
  void clickedButtonAtIndex(int index);
  void dismissedWithButtonIndex(int index);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void buttonPressed(int index);
  void fitToWindow();
  void logStillUp();
  // Back under the owner, out of the window it was shown in.
  void returnToOwner();

  QPointer<QWidget> _owner;
  QString _title;
  QString _message;
  int _cancelButtonIndex = -1;
  std::vector<QAbstractButton*> _buttons;
  QWidget* _panel;
  std::function<void(int)> _operation;
  QTimer _stillUpTimer;
  QMetaObject::Connection _windowGoing;
  bool _shown = false;
  bool _deleteOnDismiss = false;
};

}  // namespace ui
