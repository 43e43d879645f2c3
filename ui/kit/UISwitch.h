#pragma once
// An on/off switch as the phone platform draws it: a rounded track, grey when
// off and green when on, with a white round knob at its left (off) or right
// (on) end. A click flips it and reports `clicked` (and `toggled`), as any
// checkable button does.
//
// Threads: GUI thread only.
#include <QAbstractButton>

namespace ui {

class UISwitch : public QAbstractButton {
  Q_OBJECT

 public:
  explicit UISwitch(QWidget* parent = nullptr);

  QSize sizeHint() const override;
  // Where the knob is drawn in the switch's own coordinates.
  QRectF knobRect() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace ui
