#include "ui/grid/ContentMode.h"

#include <algorithm>
#include <cmath>

namespace ui {

QRectF placePicture(QSizeF picture, const QRectF& bounds, ContentMode mode) {
  if (mode == ContentMode::ScaleToFill || picture.isEmpty() || bounds.isEmpty()) return bounds;
  QSizeF size = picture.scaled(
      bounds.size(), mode == ContentMode::AspectFit ? Qt::KeepAspectRatio : Qt::KeepAspectRatioByExpanding);
  QRectF placed(QPointF(), size);
  placed.moveCenter(bounds.center());
  return placed;
}

QImage scalePicture(const platform::ImageRef& picture, QSize target, ContentMode mode) {
  if (!picture || !picture->pixels() || picture->width() <= 0 || picture->height() <= 0 || target.isEmpty())
    return QImage();
  const QSize source(picture->width(), picture->height());
  // The part of the picture that is shown: all of it, or for aspect fill the
  // middle part with the view's proportions.
  QRect shown(QPoint(), source);
  if (mode == ContentMode::AspectFill) {
    QSizeF cut = QSizeF(target).scaled(QSizeF(source), Qt::KeepAspectRatio);
    shown.setSize(
        QSize(std::max(1, int(std::lround(cut.width()))), std::max(1, int(std::lround(cut.height())))));
    shown.moveCenter(QRect(QPoint(), source).center());
    shown = shown.intersected(QRect(QPoint(), source));
  }
  QSize size = target;
  if (mode == ContentMode::AspectFit) size = source.scaled(target, Qt::KeepAspectRatio);
  // Enlarging happens at painting time.
  if (size.width() > shown.width() || size.height() > shown.height()) size = shown.size();
  size = size.expandedTo(QSize(1, 1));

  // A view of the shown part over the picture's pixels, without copying.
  const uchar* first =
      picture->pixels() + size_t(shown.y()) * size_t(picture->bytesPerRow()) + size_t(shown.x()) * 4;
  const bool native = picture->order() == platform::PixelOrder::Xrgb32;
  if (native && size == shown.size()) {
    // Already what painting takes: the image keeps the picture (whose pixels
    // never change while it is held) instead of copying it.
    auto* keep = new platform::ImageRef(picture);
    return QImage(
        first, shown.width(), shown.height(), picture->bytesPerRow(), QImage::Format_RGB32,
        [](void* info) { delete static_cast<platform::ImageRef*>(info); }, keep);
  }
  QImage part(first, shown.width(), shown.height(), picture->bytesPerRow(),
              native ? QImage::Format_RGB32 : QImage::Format_RGBX8888);
  QImage scaled = size == shown.size() ? part.convertToFormat(QImage::Format_RGB32)
                                       : part.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                                             .convertToFormat(QImage::Format_RGB32);
  // Both make pictures of their own; make sure of it (a conversion to the
  // same format would hand the picture's pixels back).
  if (scaled.constBits() == part.constBits()) scaled = part.copy();
  return scaled;
}

QSize wholePictureSize(QSize picture, QSize target, ContentMode mode) {
  if (picture.isEmpty() || target.isEmpty()) return QSize();
  switch (mode) {
    case ContentMode::ScaleToFill:
      return target;
    case ContentMode::AspectFit:
      return picture.scaled(target, Qt::KeepAspectRatio);
    case ContentMode::AspectFill:
      break;
  }
  return picture.scaled(target, Qt::KeepAspectRatioByExpanding);
}

}  // namespace ui
