/*
 * Paints a fixed-size checkable button as a pill-shaped track with a round knob, whose side
 * follows the checked state; the button base handles clicks and toggling.
 */
#include "ui/kit/UISwitch.h"

#include <QPainter>
#include <QPainterPath>

namespace ui {
namespace {

constexpr QSize kSize(51, 31);
// The gap between the track's edge and the knob.
constexpr qreal kInset = 2;
const QColor kOnColour(0x4c, 0xd9, 0x64);
const QColor kOffColour(0xe5, 0xe5, 0xea);
const QColor kOffEdge(0xd1, 0xd1, 0xd6);

}  // namespace

UISwitch::UISwitch(QWidget* parent) : QAbstractButton(parent) {
  setCheckable(true);
  setCursor(Qt::PointingHandCursor);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  setFixedSize(kSize);
}

QSize UISwitch::sizeHint() const {
  return kSize;
}

QRectF UISwitch::knobRect() const {
  // At 51 by 31 the knob is 27 across, at x = 2 when off and x = 51 - 2 - 27 = 22 when on.
  const qreal diameter = height() - 2 * kInset;
  const qreal x = isChecked() ? width() - kInset - diameter : kInset;
  return QRectF(x, kInset, diameter, diameter);
}

void UISwitch::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // The half-pixel inset keeps the 1-pixel outline inside the widget, and a radius of half the
  // height rounds the ends fully.
  const QRectF track = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  const qreal radius = track.height() / 2;
  painter.setPen(isChecked() ? QPen(kOnColour, 1) : QPen(kOffEdge, 1));
  painter.setBrush(isChecked() ? kOnColour : kOffColour);
  painter.drawRoundedRect(track, radius, radius);

  const QRectF knob = knobRect();
  // A soft shadow under the knob, then the knob.
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor(0, 0, 0, 40));
  // The shadow is the knob shifted 1 pixel down and drawn first, so only its lower edge shows past
  // the knob.
  painter.drawEllipse(knob.translated(0, 1));
  painter.setBrush(Qt::white);
  painter.setPen(QPen(QColor(0, 0, 0, 30), 0.5));
  painter.drawEllipse(knob);
}

}  // namespace ui
