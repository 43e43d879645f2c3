#pragma once
// An image drawn stretched with fixed caps, as the platform's stretchable images:
// with a left cap L the columns left of L and right of L + 1 keep their width and
// the one column at L stretches; likewise rows with a top cap T. A cap of 0 scales
// that direction as a whole.
//
// Threads: GUI thread only.
#include <QPixmap>
#include <QRectF>

class QPainter;

namespace ui {

class StretchableImage {
 public:
  StretchableImage() = default;
  StretchableImage(QPixmap image, int leftCap, int topCap);
  // A named image (see kitImage).
  StretchableImage(const QString& name, int leftCap, int topCap);

  bool isNull() const { return _image.isNull(); }
  // The natural size in logical pixels.
  QSize size() const;
  int leftCap() const { return _leftCap; }
  int topCap() const { return _topCap; }

  void draw(QPainter& painter, const QRectF& target) const;
  // The image stretched to `size` (logical pixels, at the image's pixel ratio).
  QPixmap stretched(QSize size) const;

 private:
  QPixmap _image;
  int _leftCap = 0;
  int _topCap = 0;
};

}  // namespace ui
