/*
 * Keeps QLabel's whole text but paints it elided at the right to the contents width. text()
 * therefore still gives the full string while the painted one fits.
 */
#include "ui/kit/ElidingLabel.h"

#include <QPainter>
#include <QStyle>

namespace ui {

ElidingLabel::ElidingLabel(QWidget* parent) : QLabel(parent) {
  setTextFormat(Qt::PlainText);
}

ElidingLabel::ElidingLabel(const QString& text, QWidget* parent) : ElidingLabel(parent) {
  setText(text);
}

QString ElidingLabel::shownText() const {
  return fontMetrics().elidedText(text(), Qt::ElideRight, contentsRect().width());
}

void ElidingLabel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  style()->drawItemText(&painter, contentsRect(), int(alignment()), palette(), isEnabled(), shownText(),
                        foregroundRole());
}

}  // namespace ui
