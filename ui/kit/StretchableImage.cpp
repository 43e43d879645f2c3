/*
 * Draws an image as a three-by-three grid of patches. bands splits each axis into four edges in
 * source and target units, and draw paints each source patch into its target patch. The caps keep
 * their size while the middle row and column stretch.
 */
#include "ui/kit/StretchableImage.h"

#include <QPainter>
#include <array>

#include "ui/kit/KitImage.h"

namespace ui {
namespace {

// Splits a length into the kept start, the stretched middle and the kept end,
// in source units (`from`) and target units (`to`). A target shorter than the
// caps shrinks the caps alike.
struct Bands {
  std::array<qreal, 4> from;
  std::array<qreal, 4> to;
};

Bands bands(qreal sourceLength, qreal cap, qreal targetStart, qreal targetLength) {
  Bands b;
  // With cap 0, or an image too short for cap plus one column, the whole length maps linearly and
  // the outer bands are empty.
  if (cap <= 0 || cap + 1 > sourceLength) {
    b.from = {0, 0, sourceLength, sourceLength};
    b.to = {targetStart, targetStart, targetStart + targetLength, targetStart + targetLength};
    return b;
  }
  // Example: source 21, cap 10, target 100 from 0 gives end cap 10, from = 0, 10, 11, 21 and to =
  // 0, 10, 90, 100.
  const qreal end = sourceLength - cap - 1;
  qreal keptStart = cap;
  qreal keptEnd = end;
  // Caps that do not fit shrink in proportion. Caps of 10 and 10 in a 15 target scale by 0.75 to
  // 7.5 each, leaving the middle band empty.
  if (keptStart + keptEnd > targetLength) {
    const qreal scale = targetLength / (keptStart + keptEnd);
    keptStart *= scale;
    keptEnd *= scale;
  }
  b.from = {0, cap, cap + 1, sourceLength};
  b.to = {targetStart, targetStart + keptStart, targetStart + targetLength - keptEnd,
          targetStart + targetLength};
  return b;
}

}  // namespace

StretchableImage::StretchableImage(QPixmap image, int leftCap, int topCap)
    : _image(std::move(image)), _leftCap(leftCap), _topCap(topCap) {}

StretchableImage::StretchableImage(const QString& name, int leftCap, int topCap)
    : StretchableImage(kitImage(name), leftCap, topCap) {}

QSize StretchableImage::size() const {
  return (QSizeF(_image.size()) / _image.devicePixelRatio()).toSize();
}

void StretchableImage::draw(QPainter& painter, const QRectF& target) const {
  if (_image.isNull() || target.isEmpty()) return;
  const qreal ratio = _image.devicePixelRatio();
  const QSizeF logical = QSizeF(_image.size()) / ratio;
  const Bands h = bands(logical.width(), _leftCap, target.left(), target.width());
  const Bands v = bands(logical.height(), _topCap, target.top(), target.height());
  painter.save();
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  for (int row = 0; row < 3; ++row) {
    for (int column = 0; column < 3; ++column) {
      const QRectF to(QPointF(h.to[column], v.to[row]), QPointF(h.to[column + 1], v.to[row + 1]));
      // Bands are in logical pixels; the source rectangle is scaled by the pixel ratio because
      // drawPixmap reads it in the pixmap's own pixels.
      const QRectF from(QPointF(h.from[column] * ratio, v.from[row] * ratio),
                        QPointF(h.from[column + 1] * ratio, v.from[row + 1] * ratio));
      // Skips empty bands, such as a zero cap or caps shrunk to fill the whole target.
      if (to.width() <= 0 || to.height() <= 0 || from.width() <= 0 || from.height() <= 0) continue;
      painter.drawPixmap(to, _image, from);
    }
  }
  painter.restore();
}

QPixmap StretchableImage::stretched(QSize size) const {
  // A null image still yields a transparent pixmap of the requested size at ratio 1.
  const qreal ratio = _image.isNull() ? 1.0 : _image.devicePixelRatio();
  QPixmap out(size * ratio);
  out.setDevicePixelRatio(ratio);
  out.fill(Qt::transparent);
  QPainter painter(&out);
  draw(painter, QRectF(QPointF(0, 0), QSizeF(size)));
  return out;
}

}  // namespace ui
